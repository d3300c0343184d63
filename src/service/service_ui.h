#pragma once

#include <string>

#include "service/service_switches.h"

namespace kova {
class EventSink;
}

namespace kova::service {

class ServiceSettings;

// kova_service_options /STATUS (kova_service /STATUS hands over to it): the options dialog for the installed
// service; the settings are saved when it closes with "save". Returns the exit code.
int runStatusDialog();

// The install hook: reads the settings, shows the dialog for the installation and
// saves what it returns. False, after the error event "ServiceBeforeInstall: …",
// when the dialog was cancelled ("インストール出来ませんでした") or saving failed:
// the installation must not go on.
bool ServiceBeforeInstall(ServiceSettings& svc, EventSink& events);

}  // namespace kova::service
