/*
 * Gives a tool test a settings folder, a server database and an embedded cache database of its
 * own, and opens the main window on them. The constructor creates both databases and writes the
 * settings file before a window exists. open() then builds the database module first and the form
 * on top of it, and closeWindow() takes them down in reverse. Message boxes are diverted into the
 * fixture, so a test reads their texts afterwards instead of blocking on them. fillSampleCache()
 * needs no fixture and derives its sessions from its arguments alone.
 */
#include "tool_fixture.h"

#include <QCoreApplication>
#include <QSettings>
#include <cstdio>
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
    // QSettings objects that already exist keep their old path, so both formats are redirected
    // before open() creates a window.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       QString::fromStdString(dir.file("config")));
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                       QString::fromStdString(dir.file("config")));
    password = serverPassword();
    serverFile = dir.file("server.fdb");
    cacheFile = dir.file("cache.fdb");
    createSchemaDatabase(serverParams(serverFile), true);
    createSchemaDatabase(embeddedParams(cacheFile), true);
    // Comes last of the setup steps because the file quotes the password and both database paths.
    writeSettings();
    // The handler captures this, so the destructor has to remove it. It reads answer at the moment
    // of each box, so a test can change the reply between two questions.
    ui::TMessageBox::setHandler([this](ui::TMessageBox::Kind kind, const QString& text) {
        messages << text;
        kinds << kind;
        return answer;
    });
}

ToolEnv::~ToolEnv() {
    // The window and module go first: Firebird refuses to drop a database that another connection
    // still uses.
    closeWindow();
    ui::TMessageBox::setHandler({});
    // An exception leaving a destructor would end the whole test program, so a failed drop is
    // swallowed.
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

// Each call replaces the file. Keys in extra without a section header of their own land in
// [DBModule].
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
        // One transaction per statement: a later one can use a table an earlier one created, and
        // an error leaves the earlier ones committed.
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
    // A second call destroys the previous form, so references from an earlier open() dangle.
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

void fillSampleCache(const std::string& cacheFile, TDateTime now, int days, int users) {
    db::Attachment att;
    att.attach(embeddedParams(cacheFile));
    db::Transaction tr(att);
    tr.start();
    db::Statement ins(att, tr,
                      "insert into LOG_SUMMARY(OUTTIME, INTIME, PRODUCTCODE, PRODUCT, COUNTER, USERID, PCID, "
                      "RENTAL, OUTKEY, INKEY) values (:O, :I, :C, :P, :N, :U, :PC, :R, :OK, :IK)");
    const char* surnames[] = {"sato", "suzuki", "tanaka", "ito", "kato", "yamada", "kimura", "mori"};
    const char* products[] = {"CAD-Design", "CAD-Design", "CAD-Viewer", "CAD-Design", "CAM-Mill"};
    auto userName = [&](int user) {
        char name[32];
        std::snprintf(name, sizeof name, "designer%02d", 1 + user);
        return users <= 8 ? std::string(surnames[user]) : std::string(name);
    };
    auto pcName = [&](int user) {
        char name[32];
        std::snprintf(name, sizeof name, users <= 8 ? "PC-A%02d" : "CAD-WS-%02d", 1 + user);
        return std::string(name);
    };
    int key = 1000;
    auto add = [&](TDateTime out, TDateTime in, const char* product, int user, int rental) {
        const bool open = in.isNone();
        ins.set("O", out);
        ins.set("I", in);
        ins.set("C", std::string(product) + "_F");
        ins.set("P", std::string(product));
        ins.set("N", open ? 1 : 0);
        ins.set("U", userName(user % users));
        ins.set("PC", pcName(user % users));
        ins.set("R", rental);
        ins.set("OK", key);
        // Keys advance by two, leaving room for the end: 1000 pairs with 1001, the next session
        // with 1002. A refusal repeats its own key, an open session has 0.
        ins.set("IK", open ? 0 : (rental == -1 ? key : key + 1));
        ins.execute();
        key += 2;
    };
    const TDateTime today = now.date();
    int n = 0;
    for (int day = -days; day <= 0; ++day) {
        for (int i = 0; i < users; ++i, ++n) {
            const char* product = products[(i + day + days) % 5];
            const int length = 40 + (n * 37) % 300;
            if (day < 0) {
                const TDateTime out =
                    today.addDays(day).addHours(8 + (i * 5 + day + days) % 7).addMinutes((n * 13) % 60);
                add(out, out.addMinutes(length), product, i, i == 5 ? 1 : 0);
            } else {
                // Today: started up to six hours ago; every other one still open.
                const TDateTime out = now.addMinutes(-(30 + (n * 41) % 330));
                const TDateTime in = out.addMinutes(length);
                add(out, i % 2 == 0 || in > now ? TDateTime() : in, product, i, 0);
            }
        }
        if (day < 0) {
            const TDateTime refused = today.addDays(day).addHours(11).addMinutes(5);
            add(refused, refused, "CAM-Mill", 3, -1);
        }
    }
    tr.commit();
    att.detach();
}

}  // namespace kova::test
