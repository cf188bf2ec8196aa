#include "ui/japanese_ui.hpp"

#include <QApplication>
#include <QFontDatabase>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace orvalde::ui {

void install_japanese_ui(QApplication& app) {
    const QLocale japanese(QLocale::Japanese, QLocale::Japan);
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    for (const char* catalog : {"qtbase"}) {
        auto* translator = new QTranslator(&app);
        if (translator->load(japanese, QString::fromLatin1(catalog), QStringLiteral("_"), folder))
            QApplication::installTranslator(translator);
        else
            delete translator;
    }

    // Without a Japanese locale the default font has no Japanese glyphs and
    // the fallback may draw Chinese forms; choose a Japanese UI font, keeping
    // the platform's size.
    static const char* const candidates[] = {"Yu Gothic UI",     "Meiryo UI",    "MS UI Gothic",
                                             "Noto Sans CJK JP", "Noto Sans JP", "IPAexGothic",
                                             "IPAGothic",        "VL Gothic",    "TakaoGothic"};
    const QStringList families = QFontDatabase::families();
    for (const char* family : candidates) {
        if (families.contains(QString::fromUtf8(family))) {
            QFont font = QApplication::font();
            font.setFamilies({QString::fromUtf8(family)});
            QApplication::setFont(font);
            break;
        }
    }
}

}  // namespace orvalde::ui
