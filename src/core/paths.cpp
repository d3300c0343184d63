/*
 * Builds the settings folders from environment variables with fixed fallbacks and appends the same
 * application subfolder to each. Only paths are computed; nothing is created or checked on disk.
 */
#include "core/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace kova {

namespace {

std::filesystem::path appFolder() {
    return std::filesystem::path("Tovimark") / "KOVA";
}

std::string environment(const char* name) {
    // getenv() gives null for an unset variable, and a std::string cannot be built from null.
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

std::filesystem::path homeDir() {
    if (std::string home = environment("HOME"); !home.empty()) {
        return home;
    }
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // A user without an entry gives result 0 with found still null, so both are tested. pw_dir
    // points into buffer; the returned path copies it before buffer is destroyed.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr) {
        return found->pw_dir;
    }
    return "/";
}

}  // namespace

std::filesystem::path allUsersDataDir() {
    std::string base = environment("ALLUSERSPROFILE");
    if (base.empty()) {
        base = "/var/lib";
    }
    return std::filesystem::path(base) / appFolder();
}

std::filesystem::path userDataDir() {
    if (std::string appData = environment("APPDATA"); !appData.empty()) {
        return std::filesystem::path(appData) / appFolder();
    }
    // Relative values are invalid by the XDG rules and would depend on the
    // working folder.
    if (std::filesystem::path xdg = environment("XDG_CONFIG_HOME"); xdg.is_absolute()) {
        return xdg / appFolder();
    }
    return homeDir() / ".config" / appFolder();
}

}  // namespace kova
