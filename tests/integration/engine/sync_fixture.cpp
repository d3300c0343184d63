/*
 * Supplies the synchronisation tests with records, database files and expected row texts. Usage
 * events become insert parameters, with COUNTER derived from the status, and schema databases are
 * built once per variant and then copied for each environment. Times are second offsets from
 * SyncEnv::kBase both when written and when expected, so the two sides can be compared as text.
 */
#include "sync_fixture.h"

#include <filesystem>
#include <map>

namespace kova::test {

void bindEvent(db::Statement& q, const Ev& e) {
    q.set("T", SyncEnv::kBase.addSeconds(e.at));
    q.set("S", e.status);
    q.set("C", e.status == "OUT" ? 1 : e.status == "IN" ? -1 : 0);
    q.set("PC", e.product.empty() ? std::string("NOFEATURE") : e.product + "_F");
    q.set("P", e.product);
    q.set("UP", e.user + "@" + e.pc);
    q.set("U", e.user);
    q.set("PCID", e.pc);
    q.set("CT", e.content);
    q.set("L", e.licences);
}

void copySchemaDatabase(const std::string& file, bool upgraded) {
    static TempDir dir;
    static std::map<bool, std::string> made;
    auto it = made.find(upgraded);
    if (it == made.end()) {
        const std::string name = dir.file(upgraded ? "upgraded.fdb" : "base.fdb");
        createSchemaDatabase(embeddedParams(name), upgraded);
        it = made.emplace(upgraded, name).first;
    }
    std::filesystem::copy_file(it->second, file);
}

std::string sessionRow(int64_t outAt, int64_t inAt, const std::string& product, const std::string& user,
                       const std::string& pc, int counter, int rental, int outKey, int inKey) {
    const std::string fmt = "yyyy/mm/dd hh:nn:ss";
    // A negative inAt stands for a session still open: INTIME is then the text of a default
    // TDateTime, not an offset from kBase.
    const std::string in = inAt < 0 ? TDateTime().format(fmt) : SyncEnv::kBase.addSeconds(inAt).format(fmt);
    return SyncEnv::kBase.addSeconds(outAt).format(fmt) + "|" + in + "|" + product + "_F|" + product + "|" +
           user + "|" + pc + "|" + std::to_string(counter) + "|" + std::to_string(rental) + "|" +
           std::to_string(outKey) + "|" + std::to_string(inKey);
}

}  // namespace kova::test
