#pragma once

#include <filesystem>
#include <string>

namespace kova::service {

// True for the switch that shows the options dialog: "STATUS" after "/" or "-", in
// any letter case.
bool isStatusSwitch(const std::string& arg);

// Whether a window shown now would be seen by someone: QT_QPA_PLATFORM decides when
// it is set (its offscreen and minimal platforms show nothing), DISPLAY or
// WAYLAND_DISPLAY otherwise.
bool displayAvailable();

// Whether any window system is named at all (QT_QPA_PLATFORM, DISPLAY or
// WAYLAND_DISPLAY); without one the dialog cannot even start.
bool anyDisplayNamed();

// The options dialog's program, kova_service_options, in the folder of this program.
std::filesystem::path optionsProgram();

}  // namespace kova::service
