#include "tool_fixture.h"

#include <QCoreApplication>
#include <QSettings>
#include <cstdlib>
#include <fstream>

#include "db/attachment.h"
#include "db/statement.h"
#include "db/transaction.h"
#include "support/fb_test_env.h"
#include "ui/message_box.h"

namespace kova::test {

ToolEnv::ToolEnv() {
    ::setenv("APPDATA", dir.file("appdata").c_str(), 1);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       QString::fromStdString(dir.file("config")));
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                       QString::fromStdString(dir.file("config")));
    password = serverPassword();
    serverFile = dir.file("server.fdb");
    cacheFile = dir.file("cache.fdb");
    createSchemaDatabase(serverParams(serverFile), true);
    createSchemaDatabase(embeddedParams(cacheFile), true);
    writeSettings();
    ui::TMessageBox::setHandler([this](ui::TMessageBox::Kind, const QString& text) {
        messages << text;
        return answer;
    });
}

ToolEnv::~ToolEnv() {
    closeWindow();
    ui::TMessageBox::setHandler({});
    try {
        db::Attachment att;
        att.attach(serverParams(serverFile));
        att.dropDatabase();
    } catch (...) {
    }
}

std::string ToolEnv::iniPath() const {
    return dir.file("appdata") + "/Tovimark/KOVA/kova_tool.ini";
}

void ToolEnv::writeSettings(const std::string& extra) {
    std::filesystem::create_directories(dir.file("appdata") + "/Tovimark/KOVA");
    std::ofstream ini(iniPath());
    ini << "[DBModule]\n"
        << "RemoteServer=localhost\nRemotePort=3050\nRemoteDBFile=" << serverFile << "\n"
        << "RemoteUserID=SYSDBA\nRemotePassword=[" << password << "]\n"
        << "LocalServer=\nLocalDBFile=" << cacheFile << "\nLocalUserID=SYSDBA\n"
        << extra;
}

void ToolEnv::serverExec(const std::vector<std::string>& sql) {
    db::Attachment att;
    att.attach(serverParams(serverFile));
    db::Transaction tr(att);
    for (const std::string& s : sql) {
        tr.start();
        db::Statement(att, tr, s).execute();
        tr.commit();
    }
}

std::vector<std::string> ToolEnv::serverRows(const std::string& sql) {
    return queryRows(serverParams(serverFile), sql);
}

std::vector<std::string> ToolEnv::cacheRows(const std::string& sql) {
    return queryRows(embeddedParams(cacheFile), sql);
}

tool::TMainForm& ToolEnv::open() {
    closeWindow();
    module = std::make_unique<db::TDBModule>();
    form = std::make_unique<tool::TMainForm>(*module);
    return *form;
}

void ToolEnv::closeWindow() {
    if (form) {
        if (form->isVisible()) {
            form->close();
        }
        form.reset();
    }
    module.reset();
    QCoreApplication::processEvents();
}

}  // namespace kova::test
