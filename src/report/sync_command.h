#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace kova::report {

// `kova_report sync [--clear]`: reads the tool's settings file, connects the cache and
// the server database, brings both to the current schema, then runs one pass
// (replication, sequence alignment, summary; with --clear the cache is emptied first)
// and prints what each table copied and how long it took. args are the words after
// "sync". Returns 0 on success, 1 with the error on err, 2 for bad arguments.
int runSync(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace kova::report
