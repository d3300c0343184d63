/*
 * Runs one replication pass from the command line and reports it as text. Arguments are checked
 * before anything is opened, then both databases are connected and compared, and only then is
 * either changed. The steps leave their errors in the pass object instead of stopping the run, so
 * a failed table does not prevent the summary step; the failures are gathered into one exit code.
 */
#include "report/sync_command.h"

#include <chrono>
#include <ostream>

#include "db/statement.h"
#include "db/tdbmodule.h"
#include "engine/sync_pass.h"
#include "report/tool_settings.h"

namespace kova::report {

namespace {

int64_t msSince(std::chrono::steady_clock::time_point began) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began)
        .count();
}

// The database's file as its engine names it and its creation time: equal for two
// connections to one database, however each names it (embedded, localhost, a port).
std::string databaseIdentity(db::Attachment& db) {
    // Both fields are read before the cursor is closed and the transaction committed, so nothing
    // stays open on the connection when the schema check and the pass use it.
    db::Transaction t(db, {db::Access::Read});
    t.start();
    db::Statement q(db, t, "select MON$DATABASE_NAME, MON$CREATION_DATE from MON$DATABASE");
    q.execute();
    std::string id = q.field(0).asString() + "|" + q.field(1).asString();
    q.close();
    t.commit();
    return id;
}

}  // namespace

int runSync(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    bool clear = false;
    for (const auto& a : args) {
        if (a == "--clear") {
            clear = true;
        } else {
            err << "kova_report sync: unknown argument " << a << " (usage: kova_report sync [--clear])\n";
            return 2;
        }
    }
    try {
        db::TDBModule dm;
        ConnectWithToolSettings(dm);
        // This has to come after connecting, because the identity is asked of the databases
        // themselves, and before VersionCheck and ClearCache, which must not run on a mistaken
        // pair.
        if (databaseIdentity(dm.dbLocal) == databaseIdentity(dm.dbRemote)) {
            // Replicating a database into itself would at best do nothing; clearing it
            // would delete the server's records.
            err << "kova_report sync: キャッシュデータベースがサーバーデータベースと同じです\n";
            return 1;
        }
        dm.VersionCheck();

        engine::TSyncPass pass(dm);
        const auto began = std::chrono::steady_clock::now();
        bool failed = false;
        // Prints the message a step left in pass.errMessage and empties it, so that the next step
        // is not blamed for it. An empty message counts as success.
        auto reportError = [&](const std::string& step) {
            if (!pass.errMessage.empty()) {
                err << "kova_report sync: " << step << ": " << pass.errMessage << "\n";
                pass.errMessage.clear();
                failed = true;
            }
        };
        if (clear) {
            const auto t = std::chrono::steady_clock::now();
            pass.ClearCache();
            // A failed clear is recorded but does not end the run; replication still follows.
            reportError("clear");
            out << "clear " << msSince(t) << " ms\n";
        }
        pass.ReplicateAll();
        // A failing table marks its own line on out, while the reason goes to err. One failure
        // among several tables still lets the others be listed, but makes the exit code 1.
        for (const auto& r : pass.tableResults) {
            out << r.table << " " << r.rows << " rows " << r.msec << " ms";
            if (!r.error.empty()) {
                out << " failed";
                err << "kova_report sync: " << r.table << ": " << r.error << "\n";
                failed = true;
            }
            out << "\n";
        }
        pass.errMessage.clear();  // each table's own error is reported above
        const auto t = std::chrono::steady_clock::now();
        pass.OptimizeSummary();
        reportError("summary");
        out << "summary " << msSince(t) << " ms\n";
        out << "total " << msSince(began) << " ms\n";
        dm.RemoteDisConnect();
        dm.LocalDisConnect();
        return failed ? 1 : 0;
    } catch (const std::exception& e) {
        err << "kova_report sync: " << e.what() << "\n";
        return 1;
    }
}

}  // namespace kova::report
