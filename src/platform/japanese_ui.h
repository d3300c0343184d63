#pragma once

class QCoreApplication;

namespace kova::platform {

// Makes Qt's own texts and dates Japanese whatever LANG says: installs Qt's Japanese
// translations (standard buttons, file and print dialogs), a few texts of Qt's print
// dialog that those lack, and the Japanese locale as the default (calendar pop-ups,
// month and day names). Returns false when Qt's translation files are not installed;
// the locale and the texts of our own are set all the same.
bool installJapaneseUi(QCoreApplication& app);

}  // namespace kova::platform
