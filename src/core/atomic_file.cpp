#include "core/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "core/error.h"

namespace kova {

namespace {

[[noreturn]] void fail(const std::filesystem::path& path, const std::string& reason) {
    throw Error("ファイルを保存できません: " + path.string() + ": " + reason);
}

// The process id keeps processes apart and the counter keeps calls within one apart. The name
// stays in the target's folder because rename cannot cross file systems.
std::filesystem::path temporaryName(const std::filesystem::path& target) {
    static std::atomic<unsigned> counter{0};
    return target.parent_path() / ("." + target.filename().string() + ".tmp-" + std::to_string(getpid()) +
                                   "-" + std::to_string(counter.fetch_add(1)));
}

// One write may take only part of the data: of 10 bytes it may take 4, and the loop goes on with
// 6. On failure errno is left for the caller.
bool writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

// Makes the rename itself durable; failure only weakens that, so it is ignored.
void syncFolder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Others need nothing in a folder of secrets; one that another user owns (a shared
// folder the file was put in) is left as it is.
void tightenFolder(const std::filesystem::path& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
        (st.st_mode & 077) != 0) {
        ::chmod(folder.c_str(), st.st_mode & 07700);
    }
}

}  // namespace

void writeFileAtomically(const std::filesystem::path& path, std::string_view data, FileAccess access) {
    std::error_code ec;
    std::filesystem::path target = std::filesystem::absolute(path, ec);
    if (ec) {
        fail(path, ec.message());
    }
    if (std::filesystem::is_symlink(target, ec)) {
        target = std::filesystem::weakly_canonical(target, ec);
        if (ec) {
            fail(path, ec.message());
        }
    }
    // Settings files hold protected passwords: folders made here are the owner's
    // alone (0700), as are new files (0600); existing ones keep their bits.
    std::vector<std::filesystem::path> missing;
    for (auto folder = target.parent_path(); !folder.empty() && !std::filesystem::exists(folder, ec);
         folder = folder.parent_path()) {
        missing.push_back(folder);
        if (folder == folder.root_path()) {
            break;
        }
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) {
            fail(path, std::generic_category().message(errno));
        }
    }

    // A device, pipe or socket in the file's place (/dev/null, a FIFO a script reads) is
    // written to where it is: a rename would put a plain file in its place.
    if (struct stat st{}; ::stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        if (S_ISDIR(st.st_mode)) {
            fail(path, std::generic_category().message(EISDIR));
        }
        const int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) {
            fail(path, std::generic_category().message(errno));
        }
        const bool written = writeAll(fd, data);
        const int error = written ? 0 : errno;
        ::close(fd);
        if (!written) {
            fail(path, std::generic_category().message(error));
        }
        return;
    }

    const std::filesystem::path temporary = temporaryName(target);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        fail(path, std::generic_category().message(errno));
    }
    int error = 0;
    struct stat existing {};
    const bool replacing = ::stat(target.c_str(), &existing) == 0;
    if (access == FileAccess::OwnerOnly) {
        if (replacing && ::geteuid() == 0 && (existing.st_uid != 0 || existing.st_gid != 0) &&
            ::fchown(fd, existing.st_uid, existing.st_gid) != 0) {
            error = errno;
        }
        if (error == 0 && ::fchmod(fd, 0600) != 0) {
            error = errno;
        }
    } else if (replacing && ::fchmod(fd, existing.st_mode & 07777) != 0) {
        error = errno;
    }
    if (error == 0 && (!writeAll(fd, data) || ::fsync(fd) != 0)) {
        error = errno;
    }
    if (::close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        ::unlink(temporary.c_str());
        fail(path, std::generic_category().message(error));
    }
    if (access == FileAccess::OwnerOnly) {
        tightenFolder(target.parent_path());
    }
    syncFolder(target.parent_path());
}

}  // namespace kova
