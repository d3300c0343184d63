// kova_service_options: the collection service's options dialog, kept out of the
// daemon so that a licence server runs the collector without any desktop library.
//   kova_service_options [/STATUS]  the dialog for the installed service
//   kova_service_options --install   the dialog of the installation; exit 0 when saved
#include <iostream>
#include <string>

#include "core/event_sink.h"
#include "db/tdbmodule.h"
#include "service/service_ui.h"
#include "service/settings/service_settings.h"

int main(int argc, char** argv) {
    using namespace kova;
    const std::string arg = argc > 1 ? argv[1] : "/STATUS";
    if (argc > 2 || (arg != "--install" && !service::isStatusSwitch(arg))) {
        std::cerr << "使い方: kova_service_options [/STATUS | --install]\n";
        return 1;
    }
    if (arg != "--install") {
        return service::runStatusDialog();
    }
    if (!service::anyDisplayNamed()) {
        std::cerr << "kova_service_options: 画面がないためオプションダイアログを表示できません\n";
        return 1;
    }
    StderrEventSink events;
    db::TDBModule dm;
    service::ServiceSettings svc(dm);
    return service::ServiceBeforeInstall(svc, events) ? 0 : 1;
}
