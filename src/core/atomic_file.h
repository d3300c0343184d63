#pragma once

#include <filesystem>
#include <string_view>

namespace kova {

// Replaces the file's content in one step: readers see either the old or the new
// file, never a part. The data goes to a temporary file in the same folder, which
// is flushed to disk and renamed over the target. Missing parent folders are
// created with mode 0700 and a new file gets 0600; an existing file keeps its permission bits, and a symbolic
// link is followed so that the link stays in place. Throws kova::Error naming the path when the file cannot
// be written.
void writeFileAtomically(const std::filesystem::path& path, std::string_view data);

}  // namespace kova
