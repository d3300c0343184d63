#include "tool/tool_start.h"

#include <fcntl.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QAbstractEventDispatcher>
#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <string>

#include "db/tdbmodule.h"
#include "platform/japanese_ui.h"
#include "platform/single_instance.h"
#include "tool/main_form.h"
#include "ui/message_box.h"

namespace kova::tool {

namespace {

int signalPipe[2] = {-1, -1};

void onStopSignal(int) {
    const char byte = 1;
    [[maybe_unused]] auto n = ::write(signalPipe[1], &byte, 1);
}

// SIGTERM and SIGINT close the window as if the operator had closed it, so that the
// worker is stopped, the connections are closed and the window state is kept. The
// handler is in place before the window connects; a signal that comes meanwhile
// waits in the pipe until the window can take it.
bool catchStopSignals() {
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return false;
    }
    struct sigaction sa {};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    return true;
}

// A close that nobody asked for in the window: an open message box would keep its own
// loop running after the window closed, so it goes first.
void closeFromOutside(TMainForm& form) {
    while (QWidget* modal = QApplication::activeModalWidget()) {
        modal->close();
        QCoreApplication::processEvents();
        if (QApplication::activeModalWidget() == modal) {
            break;
        }
    }
    form.close();
}

void closeOnStopSignals(TMainForm& form) {
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &form);
    QObject::connect(notifier, &QSocketNotifier::activated, &form, [&form] {
        char buffer[16];
        while (::read(signalPipe[0], buffer, sizeof buffer) > 0) {
        }
        closeFromOutside(form);
    });
}

// Watches the X server's events for the destruction of the main window. Qt itself
// does not act on it: the widget stays "visible" with nothing on screen.
class DestroyWatch : public QObject, public QAbstractNativeEventFilter {
  public:
    explicit DestroyWatch(TMainForm& form) : QObject(&form), form_(form) {
        QAbstractEventDispatcher::instance()->installNativeEventFilter(this);
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        if (eventType != "xcb_generic_event_t" || message == nullptr || !form_.internalWinId()) {
            return false;
        }
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_DESTROY_NOTIFY) {
            return false;
        }
        const auto* destroyed = static_cast<const xcb_destroy_notify_event_t*>(message);
        if (destroyed->window == form_.internalWinId()) {
            // Not inside the platform's event handling: the close may open message boxes.
            QMetaObject::invokeMethod(
                &form_, [form = &form_] { closeFromOutside(*form); }, Qt::QueuedConnection);
        }
        return false;
    }

  private:
    TMainForm& form_;
};

}  // namespace

bool installJapaneseTranslations(QApplication& app) {
    return platform::installJapaneseUi(app);
}

void closeWhenDestroyedFromOutside(TMainForm& form) {
    new DestroyWatch(form);
}

int runTool(QApplication& app) {
    app.setApplicationName(QStringLiteral("kova_tool"));
    installJapaneseTranslations(app);
    app.setOrganizationName(QStringLiteral("Tovimark"));
    app.setApplicationDisplayName(QStringLiteral("ライセンス管理ツール"));

    platform::TSingleInstance guard("kova_tool");
    const QString raiseName = QString::fromStdString(raiseSocketPath());
    if (!guard.acquired()) {
        std::fprintf(stderr, "%s\n", kAlreadyRunning);
        // The running instance brings its window forward; the operator sees it instead
        // of a box over nothing.
        if (askToRaise(raiseName)) {
            return 1;
        }
        // Without a screen there is nobody to click the box away.
        const QString platform = QGuiApplication::platformName();
        if (platform != QLatin1String("offscreen") && platform != QLatin1String("minimal")) {
            ui::TMessageBox::information(nullptr, QString::fromUtf8(kAlreadyRunning));
        }
        return 1;
    }
    const bool signalsCaught = catchStopSignals();
    db::TDBModule module;
    TMainForm form(module);
    if (signalsCaught) {
        closeOnStopSignals(form);
    }
    closeWhenDestroyedFromOutside(form);
    QLocalServer raiser;
    listenForRaise(raiser, raiseName, form);
    form.show();
    return app.exec();
}

// The socket on which the running instance hears a second start, in the user's own
// runtime folder beside the single-instance lock.
std::string raiseSocketPath() {
    return (platform::TSingleInstance::runtimeFolder() / "kova_tool.raise").string();
}

// Tells the running instance to bring its window forward; false when none answers.
bool askToRaise(const QString& name) {
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(2000)) {
        return false;
    }
    socket.write("raise\n");
    const bool sent = socket.waitForBytesWritten(2000);
    socket.disconnectFromServer();
    return sent;
}

// A connection on the socket raises the window, restored from the task bar; what is
// sent is not read.
void listenForRaise(QLocalServer& server, const QString& name, TMainForm& form) {
    QLocalServer::removeServer(name);
    server.setSocketOptions(QLocalServer::UserAccessOption);
    if (!server.listen(name)) {
        return;
    }
    QObject::connect(&server, &QLocalServer::newConnection, &form, [&server, &form] {
        while (QLocalSocket* c = server.nextPendingConnection()) {
            QObject::connect(c, &QLocalSocket::disconnected, c, &QObject::deleteLater);
            c->disconnectFromServer();
        }
        form.setWindowState((form.windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
        form.show();
        form.raise();
        form.activateWindow();
    });
}

}  // namespace kova::tool
