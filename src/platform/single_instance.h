#pragma once

#include <filesystem>
#include <string>

namespace kova::platform {

// Keeps a program to one running instance per user: a lock file of the given name in
// the user's runtime folder, held with an exclusive advisory lock for the lifetime of
// the object. The system drops the lock when its owner ends, however it ends, so a
// lock left behind by a crashed instance never blocks the next start.
class TSingleInstance {
  public:
    // Tries to take the lock at once; acquired() tells the outcome. Never throws: a
    // lock file that cannot be created counts as "not running elsewhere", so that a
    // broken runtime folder does not keep the program from starting.
    explicit TSingleInstance(const std::string& name, std::filesystem::path folder = runtimeFolder());
    ~TSingleInstance();
    TSingleInstance(const TSingleInstance&) = delete;
    TSingleInstance& operator=(const TSingleInstance&) = delete;

    // False when another live process holds the lock.
    [[nodiscard]] bool acquired() const { return acquired_; }
    const std::filesystem::path& lockFile() const { return path_; }

    // Gives the lock up early; the destructor does it otherwise.
    void release();

    // $XDG_RUNTIME_DIR when it is set and absolute, otherwise a folder of the user's
    // own under the temporary folder.
    static std::filesystem::path runtimeFolder();

  private:
    std::filesystem::path path_;
    int fd_ = -1;
    bool acquired_ = false;
};

}  // namespace kova::platform
