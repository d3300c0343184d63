#pragma once

#include <filesystem>

namespace kova {

// Settings folders. Empty environment variables count as unset.

// Shared by every user of the machine (the service's settings):
// $ALLUSERSPROFILE, otherwise /var/lib; then Tovimark/KOVA.
std::filesystem::path allUsersDataDir();

// The current user's (the tool's settings and cache database): $APPDATA,
// otherwise $XDG_CONFIG_HOME when it is absolute, otherwise $HOME/.config (the
// home folder from the user database when HOME is unset); then Tovimark/KOVA.
std::filesystem::path userDataDir();

}  // namespace kova
