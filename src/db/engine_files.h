#pragma once

#include <filesystem>

namespace kova::db {

// The embedded engine's lock folder: $FIREBIRD_LOCK, otherwise /tmp/firebird.
std::filesystem::path engineLockFolder();

// Removes the trace configuration files ("fb_trace_XXXXXX") that processes killed while
// attached left in the lock folder. The engine names the one in use in its trace
// segment ("fb12_trace"; one per engine version sharing the folder); every process that
// starts takes that name, and a new one is made only when no process holds the
// segment. So while this process is attached through the embedded engine, a file no
// segment names is held by no one; a file some process visibly keeps open is left all
// the same. Does nothing when a segment cannot be read or none names a file. Returns
// how many files it removed.
int removeStaleTraceFiles(const std::filesystem::path& lockFolder = engineLockFolder());

}  // namespace kova::db
