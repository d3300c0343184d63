#pragma once

#include <string>
#include <vector>

namespace kova::db {
class Attachment;
}

namespace kova::engine {

// The indexes of the cache's LOG_SUMMARY by which the reports read only the sessions of
// the period asked (by their checkout and checkin times, the open ones by INKEY 0) and
// the summary step finds the open sessions: name and CREATE INDEX statement.
struct TSessionIndex {
    const char* name;
    const char* sql;
};
[[nodiscard]] const std::vector<TSessionIndex>& SessionIndexes();

// Creates each of them that the cache lacks (by name in RDB$INDICES), each in a
// transaction of its own, and returns the names it created. An index the database
// refuses is left out: the reads are then slower, never different. Throws only when
// the connection is lost.
std::vector<std::string> EnsureSessionIndexes(db::Attachment& cache);

// The cache's derived PC-to-user table LOG_LASTUSER that the summary step keeps: per PC
// the user of its newest check-out or check-in record (placeholder user and empty names
// left out) with that record's key, and one row of PCID '' whose LOGKEY is the key up
// to which the table holds every usage record. Emptied with the sessions.
inline constexpr const char* kLastUserTable = "LOG_LASTUSER";
// Creates the table when the cache lacks it; true when it is there. Throws only when
// the connection is lost.
bool EnsureLastUserTable(db::Attachment& cache);

}  // namespace kova::engine
