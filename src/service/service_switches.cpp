/*
 * Answers from the argument text, three environment variables and the /proc/self/exe link whether
 * the options dialog can be shown and where its program lies; nothing is cached.
 */
#include "service/service_switches.h"

#include <cstdlib>
#include <string_view>

#include "core/text.h"

namespace kova::service {

namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr ? std::string(v) : std::string();
}

}  // namespace

bool isStatusSwitch(const std::string& arg) {
    return arg.size() == 7 && (arg[0] == '/' || arg[0] == '-') &&
           iequalsAscii(std::string_view(arg).substr(1), "STATUS");
}

bool displayAvailable() {
    const std::string platform = env("QT_QPA_PLATFORM");
    if (!platform.empty()) {
        // Options may follow the platform name after a colon: "offscreen:x" is cut to "offscreen",
        // while a name without a colon stays whole.
        const std::string name = platform.substr(0, platform.find(':'));
        return name != "offscreen" && name != "minimal";
    }
    return !env("DISPLAY").empty() || !env("WAYLAND_DISPLAY").empty();
}

bool anyDisplayNamed() {
    return !env("QT_QPA_PLATFORM").empty() || !env("DISPLAY").empty() || !env("WAYLAND_DISPLAY").empty();
}

std::filesystem::path optionsProgram() {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    // If the link cannot be read, the bare name remains, relative to the current directory.
    return (ec ? std::filesystem::path() : self.parent_path()) / "kova_service_options";
}

}  // namespace kova::service
