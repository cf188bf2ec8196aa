// 参照設定, the macro-book reference dialog, on the offscreen platform.
#include "settings/settings.hpp"
#include "tests/support/working_folder.hpp"
#include "tests/ui/ui_support.hpp"
#include "ui/dialogs.hpp"

#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QtTest>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
namespace settings = orvalde::settings;
namespace ui = orvalde::ui;
using namespace orvalde::testing;

// Opens the dialog from a started program and checks its layout, the storing and clearing of the
// reference, and a failure to store. The result is read back through the settings functions and
// the reference file, not from the dialog alone. Each test makes its WorkingFolder before
// open_dialog(), and a BoxAnswer has to exist before a press that shows a message box.
class ReferenceDialogTest : public QObject {
    Q_OBJECT

    ProgramUnderTest under_test;

    // Starts the program as well, so a test calls it once; a further dialog is made by calling
    // ui::tool1 on the running window.
    QWidget* open_dialog() {
        QWidget* dialog = ui::tool1(under_test.start());
        show_window(dialog);
        return dialog;
    }

private slots:
    void init() { under_test.begin(); }
    void cleanup() {
        under_test.end();
        QVERIFY(under_test.host.live_instances().empty());
    }

    void reference_dialog_layout() {
        WorkingFolder folder{"a.xlsx"};
        QWidget* dialog = open_dialog();
        QCOMPARE(dialog->windowTitle(), qstr("参照設定"));
        QCOMPARE(dialog->size(), QSize(500, 130));
        QVERIFY(dialog->isWindow());
        QLabel* caption = label(dialog, qstr("個人用マクロブック参照先:"));
        QVERIFY(caption);
        QCOMPARE(caption->pos(), QPoint(5, 10));
        QLineEdit* path = line_edit(dialog, "EditBox5");
        QVERIFY(path);
        QCOMPARE(path->pos(), QPoint(20, 40));
        QVERIFY(path->text().isEmpty());
        check_chars("path field", line_edit_text_room(path), path, 75);
        QPushButton* apply = button(dialog, "適用");
        QPushButton* back = button(dialog, "デフォルトに戻す");
        QVERIFY(apply && back);
        QCOMPARE(apply->pos(), QPoint(100, 80));
        QCOMPARE(back->pos(), QPoint(250, 80));
        check_chars("apply button", button_text_room(apply), apply, 20);
        check_chars("default button", button_text_room(back), back, 20);
        // Both buttons sit at y 80, so 適用, starting at x 100, may be at most 150 wide before it
        // meets the other at 250.
        QVERIFY(!apply->geometry().intersects(back->geometry()));
        // From (250, 80) in a dialog of 500 by 130, the button has 250 by 50 pixels before it is
        // cut off.
        QVERIFY(dialog->rect().contains(back->geometry()));
    }

    void reference_dialog_stores_and_clears_the_reference() {
        WorkingFolder folder{"a.xlsx"};
        QWidget* dialog = open_dialog();
        QLineEdit* path = line_edit(dialog, "EditBox5");
        const std::string reference_file = settings::locations().reference_file;

        path->setText(qstr("/ブック/マクロ.ods"));
        QPushButton* apply = button(dialog, "適用");
        {
            // Made before the press because the box opens while mousePress() is still going on;
            // the test gets no further until the box is answered.
            BoxAnswer answer;
            QTest::mousePress(apply, Qt::LeftButton);
            QVERIFY(answer.shown());
            QCOMPARE(answer.shown()->title, qstr("info"));
            QCOMPARE(answer.shown()->text, qstr("個人用マクロブックの参照先を設定しました."));
            QCOMPARE(answer.shown()->icon, QMessageBox::Information);
            QCOMPARE(answer.shown()->buttons, 1);
        }
        QVERIFY(!apply->isDown());  // the release went to the box
        // The path is stored as typed: no such file exists, and that does not stop it.
        QCOMPARE(settings::resolve_macro_book_path(), std::optional<std::string>("/ブック/マクロ.ods"));

        // The default button, with and without a reference file.
        for (const char* pass : {"with a reference file", "without one"}) {
            // Some other text, so that the comparison below proves the button rewrote the field.
            path->setText(qstr("something else"));
            BoxAnswer answer;
            QTest::mousePress(button(dialog, "デフォルトに戻す"), Qt::LeftButton);
            QVERIFY2(answer.shown(), pass);
            QCOMPARE(answer.shown()->text, qstr("個人用マクロブックの参照先をデフォルトに戻しました."));
            QCOMPARE(answer.shown()->icon, QMessageBox::Information);
            QCOMPARE(path->text().toStdString(), settings::default_macro_book_path());
            QVERIFY2(!fs::exists(reference_file), pass);
        }
        QVERIFY(dialog->isVisible());

        // The field's default path can be stored explicitly; a new dialog starts empty.
        {
            BoxAnswer answer;
            QTest::mousePress(apply, Qt::LeftButton);
            QVERIFY(answer.shown());
        }
        QCOMPARE(settings::resolve_macro_book_path(), settings::default_macro_book_path());
        // The resolved path is the default either way; only the file shows that the choice was
        // really stored.
        QVERIFY(fs::exists(reference_file));
        QWidget* again = ui::tool1(under_test.program->window.get());
        QVERIFY(line_edit(again, "EditBox5")->text().isEmpty());
    }

    void reference_dialog_failure_shows_no_box() {
        WorkingFolder folder{"a.xlsx"};
        QWidget* dialog = open_dialog();
        // A file where the settings folder should be: it cannot be created.
        const std::string settings_folder = settings::locations().folder;
        // The temporary stream is closed at the end of the statement, so the file is on disk
        // before the click. This works only while no settings folder exists yet.
        std::ofstream(settings_folder).put('x');
        BoxAnswer answer;
        Console console;
        QTest::mouseClick(button(dialog, "適用"), Qt::LeftButton);
        // A success box here would tell the user that the reference was stored when it was not.
        QVERIFY(!answer.shown());
        QVERIFY2(console.err.str().find("設定フォルダー「" + settings_folder + "」を作れません") != std::string::npos,
                 console.err.str().c_str());
        QVERIFY(dialog->isVisible());
        // Frees the name again, so that the settings folder can be created afterwards.
        fs::remove(settings_folder);
    }
};

ORVALDE_UI_TEST_MAIN(ReferenceDialogTest)

#include "reference_dialog_test.moc"
