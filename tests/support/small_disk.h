#pragma once

#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace kova::test {

// A filesystem of its own (tmpfs) for a database, small enough to fill during a pass,
// that can be grown again as an operator frees space. Mounting needs root: check
// mountable() first and skip otherwise.
class SmallDisk {
  public:
    static bool mountable() { return ::geteuid() == 0; }

    SmallDisk(const std::filesystem::path& where, size_t bytes) : where_(where) {
        std::filesystem::create_directories(where_);
        mounted_ = ::mount("tmpfs", where_.c_str(), "tmpfs", 0, options(bytes).c_str()) == 0;
    }
    ~SmallDisk() {
        if (mounted_) {
            ::umount2(where_.c_str(), MNT_DETACH);
        }
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    const std::filesystem::path& path() const { return where_; }
    bool resize(size_t bytes) {
        return ::mount("tmpfs", where_.c_str(), "tmpfs", MS_REMOUNT, options(bytes).c_str()) == 0;
    }

  private:
    static std::string options(size_t bytes) { return "size=" + std::to_string(bytes) + ",mode=0777"; }
    std::filesystem::path where_;
    bool mounted_ = false;
};

}  // namespace kova::test
