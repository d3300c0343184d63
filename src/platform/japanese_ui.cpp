/*
 * Switches a Qt application to Japanese in three steps: the default locale, a small translator
 * whose texts are in the code, and Qt's own qtbase catalogue. Qt asks the translator installed
 * last first, so the small one answers just what the catalogue leaves open. Both are children of
 * the application object, which deletes them at its end.
 */
#include "platform/japanese_ui.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <cstring>

namespace kova::platform {

namespace {

// Texts of Qt's print dialog that its Japanese catalogue leaves in English.
class PrintDialogTexts : public QTranslator {
  public:
    using QTranslator::QTranslator;

    // The base class counts a translator without a loaded catalogue as empty; this one loads none.
    [[nodiscard]] bool isEmpty() const override { return false; }

    QString translate(const char* context, const char* source, const char* /*disambiguation*/,
                      int /*n*/) const override {
        // The null test comes first because strcmp needs real strings. An empty result sends Qt on
        // to the next translator.
        if (context == nullptr || source == nullptr ||
            (std::strcmp(context, "QPrintSettingsOutput") != 0 &&
             std::strcmp(context, "QPrintDialog") != 0)) {
            return {};
        }
        struct Text {
            const char* source;
            const char* japanese;
        };
        static const Text texts[] = {
            {"Pages", "ページ指定"},
            {"Off", "しない"},
            {"Long side binding", "長辺綴じ"},
            {"Short side binding", "短辺綴じ"},
            {"Double Sided Printing", "両面印刷"},
        };
        for (const Text& t : texts) {
            if (std::strcmp(source, t.source) == 0) {
                return QString::fromUtf8(t.japanese);
            }
        }
        return {};
    }
};

}  // namespace

bool installJapaneseUi(QCoreApplication& app) {
    const QLocale japanese(QLocale::Japanese, QLocale::Japan);
    QLocale::setDefault(japanese);
    // Asked last: Qt's catalogue first, then the texts it lacks.
    QCoreApplication::installTranslator(new PrintDialogTexts(&app));
    auto* translator = new QTranslator(&app);
    // Qt tries the more specific names first, such as qtbase_ja_JP before qtbase_ja.
    if (!translator->load(japanese, QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    return true;
}

}  // namespace kova::platform
