#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

namespace kova::db {
class TDBModule;
class Transaction;
}  // namespace kova::db

namespace kova::engine {

// Which real user was last seen on each PC, learnt incrementally from the checkout and
// checkin records of the cache database. The reports show that user instead of the
// placeholder user "LICENSE(S)".
class TNameDictionay {
  public:
    explicit TNameDictionay(db::TDBModule& module);

    // Reads the checkout and checkin records after LastLogKey (at the first load: after
    // the newest licence-manager start of each server, the oldest of those) on the
    // module's cache connection, in a read transaction of its own. Database errors are
    // swallowed: what was read before the error stays learnt.
    void LoadDictionay();
    // The user last seen on the PC (exact, case-sensitive name); empty when unknown.
    [[nodiscard]] std::string GetItem(const std::string& PCID) const;
    [[nodiscard]] std::string Items(const std::string& PCID) const { return GetItem(PCID); }

    // The highest LM_LOG.LOGKEY read so far; 0 before the first load.
    int32_t LastLogKey = 0;

  private:
    int32_t GetLastRestartKey(db::Transaction& trans);
    // At the first load: the users the cache's LOG_LASTUSER holds for after LastLogKey,
    // moving LastLogKey to the key it holds the records up to.
    void LoadLastUsers(db::Transaction& trans);

    db::TDBModule& module_;
    std::unordered_map<std::string, std::string> dictionary_;
};

}  // namespace kova::engine
