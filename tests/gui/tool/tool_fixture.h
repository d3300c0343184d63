#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <string>
#include <vector>

#include "core/datetime.h"
#include "db/tdbmodule.h"
#include "support/temp_dir.h"
#include "tool/main_form.h"
#include "ui/message_box.h"

namespace kova::test {

// A user of the tool with a settings folder, a window state store, a cache database
// file (embedded engine) and a server database (local Firebird server), all fresh.
class ToolEnv {
  public:
    ToolEnv();
    ~ToolEnv();

    // Writes the settings file that points the tool at the two databases.
    void writeSettings(const std::string& extra = {});
    std::string iniPath() const;
    // Runs statements on the server database, each committed.
    void serverExec(const std::vector<std::string>& sql);
    std::vector<std::string> serverRows(const std::string& sql);
    std::vector<std::string> cacheRows(const std::string& sql);

    // Creates the database module and the window (not shown).
    tool::TMainForm& open();
    void closeWindow();

    TempDir dir;
    std::string serverFile;
    std::string cacheFile;
    std::string password;
    std::unique_ptr<db::TDBModule> module;
    std::unique_ptr<tool::TMainForm> form;

    // Message boxes shown (their texts and kinds), and the answer to questions.
    QStringList messages;
    QList<ui::TMessageBox::Kind> kinds;
    bool answer = true;
};

// Writes sessions straight into a cache's usage summary: those of three products on
// the given number of days before today, in working hours, and today's in the hours
// before now, some of them still open; one refusal a day. Up to eight users have
// Japanese surnames, more are "designer01@CAD-WS-01" and so on.
void fillSampleCache(const std::string& cacheFile, TDateTime now, int days = 3, int users = 8);

}  // namespace kova::test
