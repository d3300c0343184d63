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
//
// With OwnerOnly (files that hold secrets: settings, debug reports) the new file is
// 0600 whatever the old one had, and the folder it lies in is tightened to 0700 when
// this process's user owns it. When run as root, the new file keeps the old one's
// owner and group, so that the service user can still read what root rewrote.
enum class FileAccess { KeepExisting, OwnerOnly };
void writeFileAtomically(const std::filesystem::path& path, std::string_view data,
                         FileAccess access = FileAccess::KeepExisting);

}  // namespace kova
