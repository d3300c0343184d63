/*
 * Shows the modal boxes, or passes them to a handler when one is set. The handler is one object
 * for the whole process, so it stays in force until setHandler replaces it.
 */
#include "ui/message_box.h"

#include <QApplication>
#include <QMessageBox>

namespace kova::ui {

namespace {
TMessageBox::Handler& handler() {
    static TMessageBox::Handler h;
    return h;
}
}  // namespace

void TMessageBox::setHandler(Handler h) {
    handler() = std::move(h);
}

bool TMessageBox::show(QWidget* parent, Kind kind, const QString& text) {
    if (handler()) {
        return handler()(kind, text);
    }
    const QString title = QApplication::applicationDisplayName();
    switch (kind) {
        case Kind::Information:
            QMessageBox::information(parent, title, text);
            return true;
        case Kind::Warning:
            QMessageBox::warning(parent, title, text);
            return true;
        case Kind::Error:
            QMessageBox::critical(parent, title, text);
            return true;
        case Kind::Question:
            // Cancel is the default button, so a hasty Enter or Escape answers false and only a
            // deliberate OK gives true.
            return QMessageBox::question(parent, title, text, QMessageBox::Ok | QMessageBox::Cancel,
                                         QMessageBox::Cancel) == QMessageBox::Ok;
    }
    return false;
}

}  // namespace kova::ui
