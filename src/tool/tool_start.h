#pragma once

#include <string>

class QApplication;
class QLocalServer;
class QString;

namespace kova::tool {

class TMainForm;

// The text shown when the tool runs already for this user.
inline constexpr const char* kAlreadyRunning = "ライセンス管理ツールは既に起動しています。";

// Runs the tool in an application made by the caller: takes the single-instance lock
// (refusing with kAlreadyRunning when another instance holds it), makes the database
// module and the main window and runs the event loop. Returns the exit code.
int runTool(QApplication& app);

// Installs Qt's own Japanese translations (standard buttons, file and print dialogs)
// on the application, so that they read "キャンセル" like the rest of the tool, and
// the Japanese locale for dates and calendars whatever LANG says. Returns false when
// Qt's translation files are not installed.
bool installJapaneseTranslations(QApplication& app);

// Closes the window as the operator's close does (worker stopped, databases
// disconnected, window state saved) when the window system destroys it without a close
// request, e.g. another program destroying it on the X server; the process then ends
// with its last window instead of lingering unseen with the single-instance lock.
void closeWhenDestroyedFromOutside(TMainForm& form);

// A second start brings the running window forward: the running instance listens on a
// local socket in the user's own runtime folder (raiseSocketPath), and a start that
// finds the lock taken connects to it (askToRaise, false when nobody answers). A
// connection un-minimises, raises and activates the window; nothing sent is read.
[[nodiscard]] std::string raiseSocketPath();
bool askToRaise(const QString& name);
void listenForRaise(QLocalServer& server, const QString& name, TMainForm& form);

}  // namespace kova::tool
