#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"

namespace kova::db {

class Attachment;
class Transaction;

// One licence server of the site (a LICSERVER row). Every row of the server's history
// (usage records, licence-manager starts, sessions, its LOG_SOURCE row) carries its key.
struct LicServer {
    int32_t key = 0;
    // The name the administrator chose; empty for the first server of a database
    // upgraded from one server until a collection service names it.
    std::string name;
    // The port@host list that the status utility's -c takes ("27000@a,27000@b,27000@c"
    // for a triad).
    std::string ports;
    // A label of the time zone the server's log writes its times in; shown, never used
    // to convert a time.
    std::string timeZone;
    std::string note;
    // A retired server collects nothing more; its history stays.
    bool retired = false;

    bool operator==(const LicServer&) const = default;
};

// An edit refused because someone else changed the server since the caller read it.
class ServerChanged : public kova::Error {
  public:
    using kova::Error::Error;
};

// The key of the server every row of a database of one server belongs to.
inline constexpr int32_t kFirstServerKey = 1;

// LICSERVER, the site's licence servers. Each call works in a transaction of its own
// and commits it, so an edit is visible to every other connection at once.
class ServerStore {
  public:
    explicit ServerStore(Attachment& db);

    // Whether the database has LICSERVER (schema 1.13).
    bool available();
    // Every server, by key; retired ones too.
    std::vector<LicServer> servers();
    std::optional<LicServer> find(const std::string& name);

    // Adds a server under a new key and gives the key. The name must be new and not
    // empty or blank (kova::Error otherwise).
    int32_t add(LicServer server);
    // Writes name, ports, time zone, note and the retired mark of the server with the
    // server's key. Refused (kova::Error, nothing written): a name another server has,
    // an empty or blank name (except that a server still without a name may keep it so),
    // a key no server has. With `expected`, the row must still be as the caller read it:
    // a server that another administrator changed meanwhile is refused (ServerChanged)
    // rather than overwritten with what the caller saw.
    void update(const LicServer& server, const std::optional<LicServer>& expected = std::nullopt);
    // Retires a server or brings it back; nothing else of its row changes, and its
    // history stays either way. A key no server has is refused (kova::Error).
    void setRetired(int32_t key, bool retired);

    // The key of the server of that name, for a collection service that follows its
    // log. When none has that name and claimFirst is set, the first server of a database
    // upgraded from one server (key 1, still without a name) takes it; otherwise a new
    // server is added. Safe against another process doing the same at once.
    int32_t resolve(const std::string& name, bool claimFirst);

  private:
    Attachment& db_;
};

// The port@host list as the status utility's -c takes it: entries separated by commas,
// each "port@host" or "@host" (the licence manager's default ports), three for a
// triad. Gives the list without blanks around its entries; an empty list stays empty
// (a server that is not corrected). Anything else is refused (kova::Error naming the
// entry).
std::string normalizeServerPorts(const std::string& ports);

// Adds the first server (key 1, no name) to a database of schema 1.13 or later that
// has none: the server of all rows stored before the database knew servers. Does
// nothing otherwise. In a transaction of its own; false when the database refused it
// (a user without the right), which leaves the first server without its row.
bool ensureFirstServer(Attachment& db);

// Whether the table has the column (a database of an older schema may lack it).
bool hasColumn(Attachment& db, Transaction& tr, const char* table, const char* column);

}  // namespace kova::db
