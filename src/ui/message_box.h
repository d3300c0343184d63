#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace kova::ui {

// The message boxes of the programs. Everything that asks or tells the operator
// through a modal box goes through here, so that a test can answer without a
// running dialog.
class TMessageBox {
  public:
    enum class Kind { Information, Warning, Error, Question };

    // Shows text; for a question with OK and Cancel, true when OK was chosen.
    static bool show(QWidget* parent, Kind kind, const QString& text);

    static void information(QWidget* parent, const QString& text) { show(parent, Kind::Information, text); }
    static void error(QWidget* parent, const QString& text) { show(parent, Kind::Error, text); }
    static bool confirm(QWidget* parent, const QString& text) { return show(parent, Kind::Question, text); }

    // Replaces the dialogs: the handler gets each box and gives the answer of a
    // question. An empty handler brings the dialogs back.
    using Handler = std::function<bool(Kind, const QString&)>;
    static void setHandler(Handler handler);
};

}  // namespace kova::ui
