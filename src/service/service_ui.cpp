#include "service/service_ui.h"

#include <QApplication>
#include <QMessageBox>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>

#include "core/error.h"
#include "core/event_sink.h"
#include "core/text.h"
#include "db/tdbmodule.h"
#include "platform/japanese_ui.h"
#include "platform/service_control.h"
#include "service/settings/service_settings.h"
#include "service/svoption_dlg.h"

namespace kova::service {

namespace {

// The program's QApplication, made here when the program has none yet.
class Application {
  public:
    Application() {
        if (QApplication::instance() == nullptr) {
            app_ = std::make_unique<QApplication>(argc_, argv_);
            // The file dialogs and buttons in Japanese like the dialog's own texts.
            platform::installJapaneseUi(*app_);
        }
    }

  private:
    int argc_ = 1;
    char name_[13] = "kova_service";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
};

}  // namespace

int runStatusDialog() {
    StderrEventSink events;
    if (!anyDisplayNamed()) {
        std::cerr << "kova_service: 画面がないためオプションダイアログを表示できません"
                     " (DISPLAY, WAYLAND_DISPLAY, QT_QPA_PLATFORM のいずれも未設定)\n";
        return 1;
    }
    Application app;
    db::TDBModule dm;
    ServiceSettings svc(dm);
    svc.NoThreadExec = true;
    svc.LoadIniFile(events);
    const auto control = platform::createServiceControl(ServiceSettings::kServiceName);
    if (!ShowOptionDialog(svc, false, *control, events)) {
        return 0;
    }
    try {
        svc.SaveIniFile();
    } catch (const std::exception& e) {
        events.error(std::string("SaveIniFile: ") + e.what());
        QMessageBox::critical(nullptr, QString::fromStdString(ServiceSettings::DisplayName()),
                              QString::fromStdString(e.what()));
        return 1;
    }
    return 0;
}

bool ServiceBeforeInstall(ServiceSettings& svc, EventSink& events) {
    try {
        Application app;
        svc.LoadIniFile(events);
        const auto control = platform::createServiceControl(ServiceSettings::kServiceName);
        if (!ShowOptionDialog(svc, true, *control, events)) {
            throw Error("インストール出来ませんでした");
        }
        svc.SaveIniFile();
        return true;
    } catch (const std::exception& e) {
        events.error(std::string("ServiceBeforeInstall: ") + e.what());
        return false;
    }
}

}  // namespace kova::service
