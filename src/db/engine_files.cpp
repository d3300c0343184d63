/*
 * Finds the engine's lock folder and deletes trace files left there that nothing uses. A file is
 * spared if a trace segment names it or if a process visible under /proc holds it open. Both sets
 * are gathered before the first deletion, and when the segments give no clear answer nothing is
 * deleted.
 */
#include "db/engine_files.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <system_error>

namespace kova::db {

namespace {

// Shared by the names of the files to remove and by the search for such a name inside a segment.
constexpr std::string_view kTracePrefix = "fb_trace_";

// The files the trace segments name (one segment per engine version sharing the
// folder, "fb12_trace" and the like); nullopt when a segment cannot be read or names
// none, as then nothing can be told apart.
std::optional<std::set<std::string>> traceFilesInUse(const std::filesystem::path& folder) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        // Keeps segments and skips the trace files themselves: "fb12_trace" passes, while
        // "fb_trace_ab12" does not end in "_trace" and is skipped.
        if (!name.starts_with("fb") || !name.ends_with("_trace") || name.starts_with(kTracePrefix)) {
            continue;
        }
        std::ifstream in(entry.path(), std::ios::binary);
        if (!in) {
            return std::nullopt;
        }
        const std::string segment((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto at = segment.find(kTracePrefix);
        if (at == std::string::npos) {
            return std::nullopt;
        }
        // The segment is binary, so the name is taken to end at the first byte that is no letter
        // or digit. "fb_trace_aB3x" followed by a null byte gives just "fb_trace_aB3x". The cast
        // matters because isalnum() is undefined for negative char values.
        size_t end = at + kTracePrefix.size();
        while (end < segment.size() && std::isalnum(static_cast<unsigned char>(segment[end]))) {
            ++end;
        }
        names.insert(segment.substr(at, end - at));
    }
    // An empty set would make all trace files look unused, so it counts as "unknown" and not as
    // "none in use".
    if (ec || names.empty()) {
        return std::nullopt;
    }
    return names;
}

// The files in folder that a process this one may inspect keeps open.
std::set<std::string> filesHeldOpen(const std::filesystem::path& folder) {
    std::set<std::string> held;
    std::error_code ec;
    for (const auto& proc : std::filesystem::directory_iterator("/proc", ec)) {
        std::error_code fdError;
        // Entries of /proc that are no process, or whose descriptors may not be read, report
        // through fdError and yield an empty loop. A file held by such a process therefore goes
        // unnoticed here, and only the segments can protect it.
        for (const auto& fd : std::filesystem::directory_iterator(proc.path() / "fd", fdError)) {
            std::error_code linkError;
            const auto target = std::filesystem::read_symlink(fd.path(), linkError);
            if (!linkError && target.parent_path() == folder) {
                held.insert(target.filename().string());
            }
        }
    }
    return held;
}

}  // namespace

std::filesystem::path engineLockFolder() {
    // A variable that is set but empty counts as unset.
    const char* lock = std::getenv("FIREBIRD_LOCK");
    return lock != nullptr && *lock != '\0' ? std::filesystem::path(lock)
                                            : std::filesystem::path("/tmp/firebird");
}

int removeStaleTraceFiles(const std::filesystem::path& lockFolder) {
    std::error_code ec;
    // The links under /proc hold resolved absolute paths, and filesHeldOpen() compares them with
    // the folder as text, so symbolic links and relative parts must be resolved first. A folder
    // that does not exist ends the work here.
    const std::filesystem::path folder = std::filesystem::canonical(lockFolder, ec);
    if (ec) {
        return 0;
    }
    const auto inUse = traceFilesInUse(folder);
    if (!inUse) {
        return 0;
    }
    const std::set<std::string> held = filesHeldOpen(folder);
    int removed = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        // The tests run from left to right and unlink() comes last, so it is reached only by a
        // regular file that passed the others. A file that cannot be deleted is not counted and
        // the loop goes on.
        if (name.starts_with(kTracePrefix) && !inUse->contains(name) && !held.contains(name) &&
            entry.is_regular_file(ec) && ::unlink(entry.path().c_str()) == 0) {
            ++removed;
        }
    }
    return removed;
}

}  // namespace kova::db
