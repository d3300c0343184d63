#pragma once

#include <string>

namespace kova {
class EventSink;
}
namespace kova::collector {
class TkovaService;
}

namespace kova::service {

// True for the switch that shows the options dialog: "STATUS" after "/" or "-", in
// any letter case.
bool isStatusSwitch(const std::string& arg);

// Whether a window shown now would be seen by someone: QT_QPA_PLATFORM decides when
// it is set (its offscreen and minimal platforms show nothing), DISPLAY or
// WAYLAND_DISPLAY otherwise.
bool displayAvailable();

// kova_service /STATUS: the options dialog for the installed service; the settings
// are saved when it closes with "save". Returns the exit code.
int runStatusDialog();

// The install hook: reads the settings, shows the dialog for the installation and
// saves what it returns. False, after the error event "ServiceBeforeInstall: …",
// when the dialog was cancelled ("インストール出来ませんでした") or saving failed:
// the installation must not go on.
bool ServiceBeforeInstall(collector::TkovaService& svc, EventSink& events);

}  // namespace kova::service
