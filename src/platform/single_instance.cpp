/*
 * Takes a per-user lock file with a non-blocking flock and holds it through an open descriptor.
 * The constructor settles acquired_ once; release() and the destructor only close the descriptor,
 * leaving both that flag and the file in place.
 */
#include "platform/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace kova::platform {

std::filesystem::path TSingleInstance::runtimeFolder() {
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    if (xdg != nullptr && xdg[0] == '/') {
        return xdg;
    }
    std::error_code ec;
    std::filesystem::path folder =
        std::filesystem::temp_directory_path(ec) / ("kova-runtime-" + std::to_string(::getuid()));
    // On failure the temporary path is empty and the joined folder would be relative to the
    // working directory, so a fixed absolute one replaces it.
    if (ec) {
        folder = "/tmp/kova-runtime-" + std::to_string(::getuid());
    }
    ::mkdir(folder.c_str(), 0700);
    return folder;
}

TSingleInstance::TSingleInstance(const std::string& name, std::filesystem::path folder)
    : path_(std::move(folder) / name) {
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        acquired_ = true;
        return;
    }
    int rc;
    do {
        rc = ::flock(fd_, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        // Saved first because close() may overwrite errno.
        const int err = errno;
        ::close(fd_);
        fd_ = -1;
        // Only EWOULDBLOCK proves another holder; other lock errors let the program start without
        // a lock.
        acquired_ = err != EWOULDBLOCK;
        return;
    }
    acquired_ = true;
    // The owner's process id, for an administrator who looks at the file.
    const std::string pid = std::to_string(::getpid()) + "\n";
    // Written only under the lock, so a losing instance cannot erase the owner's id.
    if (::ftruncate(fd_, 0) == 0) {
        [[maybe_unused]] auto n = ::write(fd_, pid.data(), pid.size());
    }
}

TSingleInstance::~TSingleInstance() {
    release();
}

void TSingleInstance::release() {
    if (fd_ >= 0) {
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
        fd_ = -1;
    }
}

}  // namespace kova::platform
