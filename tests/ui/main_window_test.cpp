// The main window, driven on the offscreen platform with the scripted engine.
#include "core/run_request.hpp"
#include "settings/options.hpp"
#include "settings/settings.hpp"
#include "settings/recent_folders.hpp"
#include "settings/xlsx_writer.hpp"
#include "excel/forwarding_host.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/working_folder.hpp"
#include "tests/ui/ui_support.hpp"
#include "text/utf8.hpp"
#include "app/macro_list.hpp"
#include "app/run_driver.hpp"
#include "ui/folder_chooser.hpp"
#include "ui/message_box.hpp"

#include <QComboBox>
#include <QCompleter>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QtTest>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>

namespace fs = std::filesystem;
namespace settings = orvalde::settings;
namespace ui = orvalde::ui;
using namespace orvalde::testing;
using orvalde::ForwardingHost;

// Drives a real main window and checks it through its widgets, the calls recorded by the scripted
// host and the text caught by a Console. A test puts its files and stored settings in place first,
// because the program reads them while starting; then it starts the program, acts on the widgets,
// waits and compares. The shared state is under_test, which QtTest's init and cleanup calls begin
// and end around a test function or data row. Engine work goes on beside the event loop, so
// results are awaited with wait_for_run or the QTRY macros before they are read.
class MainWindowTest : public QObject {
    Q_OBJECT

    ProgramUnderTest under_test;

    static QPushButton* run_button(QMainWindow* window) { return button(window, "実行"); }

    // Brings a path to the form the window shows, with the platform's separators, so that tooltips
    // and menu texts can be compared as strings.
    static QString native(const fs::path& path) {
        return QDir::toNativeSeparators(QString::fromStdString(orvalde::path_to_utf8(path)));
    }
    // Finds the entries by object name anywhere below the window, so the texts come in the order
    // of the object tree; recent_entry below goes by the order in the menu instead.
    static QStringList recent_entries(QMainWindow* window) {
        QStringList texts;
        for (QAction* entry : window->findChildren<QAction*>(QStringLiteral("recent_folder"))) texts << entry->text();
        return texts;
    }
    // Counts index down on recent folders alone, since && skips the decrement for other entries.
    // With index 1, the first recent folder compares 1 with 0 and leaves 0, and the second one is
    // returned. The result is null when there are fewer, so a caller has to know that the entry
    // exists.
    static QAction* recent_entry(QMainWindow* window, int index) {
        for (QAction* entry : window->menuBar()->actions().front()->menu()->actions())
            if (entry->objectName() == QStringLiteral("recent_folder") && index-- == 0) return entry;
        return nullptr;
    }
    static QStringList sheets_of(QMainWindow* window) {
        QStringList sheets;
        for (int i = 0; i < sheet_chooser(window)->count(); ++i) sheets << sheet_chooser(window)->itemText(i);
        return sheets;
    }

private slots:
    void init() { under_test.begin(); }
    // The program has to end before the check: with an engine made for each run, a spare instance
    // stays alive until then. An instance still living afterwards fails the test that left it.
    void cleanup() {
        under_test.end();
        QVERIFY(under_test.host.live_instances().empty());
    }

    void main_window_layout() {
        WorkingFolder folder{"a.xlsx"};
        // The empty middle name shows that a blank slot keeps its place: the third name has to
        // come back in the third field and not move up to the second.
        settings::save_macro_names({"集計", "", "Module1.整形"});
        QMainWindow* window = under_test.start();
        QVERIFY(QTest::qWaitForWindowExposed(window));

        QCOMPARE(window->windowTitle(), qstr("Orvalde"));
        QWidget* area = window->centralWidget();
        QCOMPARE(area->size(), QSize(230, 250));
        QCOMPARE(area->y(), window->menuBar()->height());

        struct Row {
            const char* text;
            int x, y;
        };
        // The first three rows lie 30 pixels apart, at the heights of the three macro fields
        // checked further down, so a caption moved here has to move together with its field.
        for (const Row& row : {Row{"マクロ1：", 5, 10}, Row{"マクロ2：", 5, 40}, Row{"マクロ3：", 5, 70},
                               Row{"******************************************", 5, 100}, Row{"シート：", 5, 130}}) {
            QLabel* text = label(area, qstr(row.text));
            QVERIFY2(text, row.text);
            QCOMPARE(text->pos(), QPoint(row.x, row.y));
            // A label at its size hint is as large as its text asks for in the current font, so
            // the texts are not clipped whatever font the platform supplies.
            QCOMPARE(text->size(), text->sizeHint());
        }
        const char* prefilled[] = {"集計", "", "Module1.整形"};
        for (int i = 0; i < 3; ++i) {
            auto* field = area->findChild<QLineEdit*>(QStringLiteral("EditBox%1").arg(i + 1));
            QVERIFY(field);
            // Gives y = 10, 40 and 70 for i = 0, 1 and 2, level with the captions, while the
            // object names count from 1.
            QCOMPARE(field->pos(), QPoint(70, 10 + 30 * i));
            QCOMPARE(field->size(), field->sizeHint());
            QCOMPARE(field->text(), qstr(prefilled[i]));
        }
        QComboBox* sheets = sheet_chooser(window);
        QVERIFY(sheets);
        QVERIFY(!sheets->isEditable());
        QCOMPARE(sheets->pos(), QPoint(70, 130));
        QCOMPARE(sheets->count(), 2);
        QCOMPARE(sheets->currentText(), qstr("Sheet1"));
        check_chars("sheet chooser", combo_text_room(sheets), sheets, 17);
        QPushButton* run = run_button(window);
        QVERIFY(run);
        QCOMPARE(run->pos(), QPoint(30, 180));
        check_chars("run button", button_text_room(run), run, 26);

        // Nothing is cut off by the window's edges.
        for (QWidget* child : area->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            QVERIFY2(area->rect().contains(child->geometry()), qPrintable(child->objectName()));
        // Japanese text is drawn with a font that has its glyphs.
        QVERIFY(QFontMetrics(area->font()).inFontUcs4(U'実'));
    }

    // A run belongs to the press of the left button, not to the completed click. The "left click"
    // row is a press followed by a release and still expects 1, so the release must not start a
    // second run; keys and a programmatic click() expect 0.
    void run_button_acts_on_left_press_only_data() {
        QTest::addColumn<QString>("gesture");
        QTest::addColumn<int>("runs");
        QTest::newRow("left press") << "press" << 1;
        QTest::newRow("release alone") << "release" << 0;
        QTest::newRow("right click") << "right" << 0;
        QTest::newRow("Space") << "space" << 0;
        QTest::newRow("Return") << "return" << 0;
        QTest::newRow("click()") << "click" << 0;
        QTest::newRow("left click") << "click-mouse" << 1;
    }
    void run_button_acts_on_left_press_only() {
        QFETCH(QString, gesture);
        QFETCH(int, runs);
        WorkingFolder folder{"a.xlsx"};
        QMainWindow* window = under_test.start();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        line_edit(window, "EditBox1")->setText(qstr("M1"));
        QPushButton* run = run_button(window);
        // Without focus the button gets no keys from a user. QTest::keyClick hands the event
        // straight to the widget all the same, so the Space and Return rows test how the button
        // itself treats a key.
        QCOMPARE(run->focusPolicy(), Qt::NoFocus);
        Console console;
        if (gesture == "press") QTest::mousePress(run, Qt::LeftButton);
        if (gesture == "release") QTest::mouseRelease(run, Qt::LeftButton);
        if (gesture == "right") QTest::mouseClick(run, Qt::RightButton);
        if (gesture == "space") QTest::keyClick(run, Qt::Key_Space);
        if (gesture == "return") QTest::keyClick(run, Qt::Key_Return);
        if (gesture == "click") run->click();
        if (gesture == "click-mouse") QTest::mouseClick(run, Qt::LeftButton);
        // Called for the rows that expect no run as well, so it has to return when nothing was
        // started.
        wait_for_run(window);
        const std::string out = console.out.str();
        int finished = 0;
        // Counts the completion messages, as a plain search could not tell one run from two. The
        // search goes on from at + 1; from at itself it would find the same message again and the
        // loop would not end.
        for (auto at = out.find("マクロの実行が完了しました"); at != std::string::npos;
             at = out.find("マクロの実行が完了しました", at + 1))
            ++finished;
        QCOMPARE(finished, runs);
        if (gesture == "press") {
            // Not left drawn pressed by the run that disabled it meanwhile.
            QVERIFY(!run->isDown());
            QTest::mouseRelease(run, Qt::LeftButton);
            QVERIFY(!run->isDown());
        }
    }

    void press_runs_the_fields_over_the_run_list() {
        WorkingFolder folder{"a.xlsx", "b.xlsm"};
        QMainWindow* window = under_test.start();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        line_edit(window, "EditBox1")->setText(qstr("整形"));
        line_edit(window, "EditBox2")->setText(qstr("Module1.二番目"));
        // Index 1 is the second sheet, which is why the expected calls select Sheet2 and not the
        // Sheet1 shown at start.
        sheet_chooser(window)->setCurrentIndex(1);
        // Replaces the run list directly in the session. The folder also holds a.xlsx, so a run
        // that went by the folder instead of the list would show up as extra calls.
        under_test.session().Apply_files = {"b.xlsm"};
        // Drops what start-up recorded, so that the comparison below can cover the whole log.
        // Instance numbers are not reset by it: the run's instance is 2.
        under_test.host.calls.clear();
        Console console;
        QTest::mouseClick(run_button(window), Qt::LeftButton);
        wait_for_run(window);

        // The engine is given the full path, while the console names the bare file. fs::canonical
        // takes the relative name because the working folder is the current directory.
        const std::string target = orvalde::path_to_utf8(fs::canonical("b.xlsm"));
        const std::string book = settings::default_macro_book_path();
        // The order matters as much as the calls: the macro book is opened before the target, the
        // sheet is selected before the macros run, the workbook is saved once after both macros,
        // and the instance ends last. The empty third field adds no run_macro call.
        const std::vector<std::string> expected{"start_instance()",
                                                "open_workbook(2," + book + ")",
                                                "open_workbook(2," + target + ")",
                                                "select_sheet(" + target + ",Sheet2)",
                                                "macro_book(2," + book + ")",
                                                "run_macro(整形)",
                                                "run_macro(Module1.二番目)",
                                                "save_workbook(" + target + ")",
                                                "close_workbook(" + target + ")",
                                                "kill_instance(2)"};
        QCOMPARE(string_list(under_test.host.calls), string_list(expected));
        QCOMPARE(console.out.str(), std::string("マクロを実行しています.......\nb.xlsm .......OK\n"
                                                "マクロの実行が完了しました\n"));
        // The run stores the names from the fields, with the unused third one kept as an empty
        // string, ready to fill the fields at the next start.
        QCOMPARE(settings::load_macro_names(), (orvalde::MacroNames{"整形", "Module1.二番目", ""}));
    }

    void failing_action_is_reported_and_the_window_stays_usable() {
        WorkingFolder folder{"a.xlsx"};
        QMainWindow* window = under_test.start();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        line_edit(window, "EditBox1")->setText(qstr("M1"));
        // Fails the first run_macro call alone, so the second press further down can succeed with
        // the same field and the same workbook.
        under_test.host.fail_at("run_macro", 1, "マクロ「M1」が見つかりません");
        QPushButton* run = run_button(window);
        Console console;
        QTest::mouseClick(run, Qt::LeftButton);
        wait_for_run(window);
        QCOMPARE(console.err.str(), std::string("ブック「a.xlsx」: マクロ「M1」が見つかりません\n"));
        // Checked while the program is still running: a run that fails has to end its instance
        // itself and not leave it to the program's end.
        QVERIFY(under_test.host.live_instances().empty());
        QVERIFY(window->isVisible());
        QTest::mouseClick(run, Qt::LeftButton);
        wait_for_run(window);
        // Both presses write to the same Console, so the end of its text is compared; that part
        // belongs to the second run.
        QVERIFY(console.out.str().ends_with("a.xlsx .......OK\nマクロの実行が完了しました\n"));
    }

    // With an engine made for each run, an instance is started ahead: each
    // run takes the one waiting, the next starts once that run is over, and
    // the last one ends with the program.
    void each_run_takes_a_spare_of_its_own() {
        WorkingFolder folder{"a.xlsx"};
        ScriptedHost& host = under_test.host;
        // The factory makes a new ForwardingHost at each call, but they all pass on to the one
        // ScriptedHost. Its log therefore shows the calls of the different engines in a single
        // sequence.
        under_test.program = orvalde::app::start_up(host, [&host] { return std::make_unique<ForwardingHost>(host); });
        QMainWindow* window = under_test.program->window.get();
        show_window(window);
        // The chooser is enabled once the sheets of a.xlsx have been read, so the presses below do
        // not fall into that first look.
        QTRY_VERIFY(sheet_chooser(window)->isEnabled());
        line_edit(window, "EditBox1")->setText(qstr("M1"));
        Console console;
        for (int run = 0; run < 2; ++run) {
            QTest::mouseClick(run_button(window), Qt::LeftButton);
            wait_for_run(window);
        }
        // Ends the program here and not in cleanup, because the kill of the last, unused spare has
        // to be in the log before it is compared.
        under_test.end();

        const std::string target = orvalde::path_to_utf8(fs::canonical(folder.path() / "a.xlsx"));
        const std::string book = settings::default_macro_book_path();
        QStringList engine_calls;
        // Keeps the calls that start, end or open something, and leaves out sheet selection,
        // macros and saving, which are not what this test is about.
        for (const std::string& call : host.calls)
            if (call.starts_with("start_instance") || call.starts_with("kill_instance") ||
                call.starts_with("open_workbook") || call.starts_with("open_to_read"))
                engine_calls << QString::fromStdString(call);
        // Four instances for two runs: 1 looks at the sheets, 2 and 3 serve one run each, and 4 is
        // the spare started after the second run. Each start stands after the kill before it, so a
        // spare started while a run is still going would change the order and fail the comparison.
        const QStringList expected{"start_instance()",
                                   "open_to_read(1,a.xlsx)",
                                   "kill_instance(1)",  // the look at a.xlsx
                                   "start_instance()",  // the first spare
                                   QString::fromStdString("open_workbook(2," + book + ")"),
                                   QString::fromStdString("open_workbook(2," + target + ")"),
                                   "kill_instance(2)",
                                   "start_instance()",  // after the first run
                                   QString::fromStdString("open_workbook(3," + book + ")"),
                                   QString::fromStdString("open_workbook(3," + target + ")"),
                                   "kill_instance(3)",
                                   "start_instance()",  // the spare the program ends
                                   "kill_instance(4)"};
        QCOMPARE(engine_calls, expected);
        QCOMPARE(console.err.str(), std::string());
    }

    // Reads the completer's source model, not its filtered completions, so the answer does not
    // depend on what has been typed or set as a prefix.
    static QStringList choices_of(QLineEdit* field) {
        QStringList names;
        const QAbstractItemModel* model = field->completer()->model();
        for (int row = 0; row < model->rowCount(); ++row) names << model->index(row, 0).data().toString();
        return names;
    }
    // The program with its runs' engines and the macros' engine made apart.
    QMainWindow* start_listing() {
        ScriptedHost& host = under_test.host;
        auto forwarding = [&host] { return std::make_unique<ForwardingHost>(host); };
        under_test.program = orvalde::app::start_up(host, forwarding, true, true);
        QMainWindow* window = under_test.program->window.get();
        show_window(window);
        return window;
    }
    // A file where the default macro book goes (the scripted engine never
    // reads it); its path.
    static std::string put_macro_book() {
        std::string book = settings::default_macro_book_path();
        // An ofstream creates a file but no folders, so the parent has to exist before the book is
        // written.
        fs::create_directories(fs::path(book).parent_path());
        std::ofstream(book) << "macros";
        return book;
    }
    static QLabel* unknown_mark(QMainWindow* window, int field) {
        return window->findChild<QLabel*>(QStringLiteral("unknown_macro%1").arg(field));
    }
    // True as well when there are no listers. A finished lister may have posted its outcome
    // without the window having handled it, so a test that expects nothing to change has to
    // deliver the queued events afterwards.
    bool listings_over() const {
        for (const auto& lister : under_test.program->listers)
            if (!lister->finished()) return false;
        return true;
    }

    // The macro fields offer the macro book's macros, read in the spare's
    // instance, which the next run then uses, and read again after 参照設定;
    // a name is found by any part of it, in any case, and any text is taken.
    void macro_fields_offer_the_macro_books_macros() {
        WorkingFolder folder;
        // The checks below count on instance 1 being the spare, so looking at this workbook's
        // sheets must not start an engine of its own.
        settings::xlsx::write_column_a("a.xlsx", {"x"});
        const std::string book = put_macro_book();
        ScriptedHost& host = under_test.host;
        host.macros = {"Module1.集計", "Module1.印", "Module2.CopyAll"};
        QMainWindow* window = start_listing();
        QTRY_COMPARE(choices_of(line_edit(window, "EditBox1")).size(), 3);
        for (const char* name : {"EditBox1", "EditBox2", "EditBox3"}) {
            QCompleter* completer = line_edit(window, name)->completer();
            // The names come sorted and not in the host's order: Module1.印 stands before
            // Module1.集計 although the host lists it second.
            QCOMPARE(choices_of(line_edit(window, name)),
                     (QStringList{"Module1.印", "Module1.集計", "Module2.CopyAll"}));
            completer->setCompletionPrefix(QStringLiteral("copy"));
            QCOMPARE(completer->completionCount(), 1);
            QCOMPARE(completer->currentCompletion(), QStringLiteral("Module2.CopyAll"));
            completer->setCompletionPrefix(qstr("集計"));
            QCOMPARE(completer->currentCompletion(), qstr("Module1.集計"));
        }
        QTest::keyClicks(line_edit(window, "EditBox2"), QStringLiteral("Other.Macro"));
        QCOMPARE(line_edit(window, "EditBox2")->text(), QStringLiteral("Other.Macro"));
        // A name the run would not find is marked beside its field.
        struct Typed {
            const char* name;
            bool marked;
        };
        // The mark follows what a run would find, not what the completer offers. A different case,
        // a bare macro name and a leading "Standard." are accepted. Module2.集計 is marked because
        // 集計 belongs to Module1, Copy because it is just a part of CopyAll, and an empty field is
        // left unmarked.
        for (const Typed& typed : {Typed{"Other.Macro", true}, Typed{"module2.copyall", false}, Typed{"集計", false},
                                   Typed{"Standard.Module1.印", false}, Typed{"Module2.集計", true},
                                   Typed{"Copy", true}, Typed{"", false}}) {
            line_edit(window, "EditBox3")->setText(qstr(typed.name));
            QVERIFY2(unknown_mark(window, 3)->isVisible() == typed.marked, typed.name);
        }
        // Field 2 still holds the Other.Macro typed above and field 1 is empty, so the marks
        // belong to their own fields and did not follow the changes in field 3.
        QVERIFY(unknown_mark(window, 2)->isVisible());
        QVERIFY(!unknown_mark(window, 1)->isVisible());
        QTRY_VERIFY(listings_over());
        // In the spare's instance, the book closed again; no other engine.
        QCOMPARE(string_list(host.arguments_of("list_macros")), QStringList{QString::fromStdString(book)});
        // The recorded arguments are the instance and the path: "1," shows that the listing used
        // the spare, and the single start_instance below that nothing else was started for it.
        QCOMPARE(string_list(host.arguments_of("open_workbook")), QStringList{QString::fromStdString("1," + book)});
        QCOMPARE(string_list(host.arguments_of("close_workbook")), QStringList{QString::fromStdString(book)});
        QCOMPARE(host.arguments_of("start_instance").size(), std::size_t{1});
        QVERIFY(host.arguments_of("kill_instance").empty());

        const std::string other = orvalde::path_to_utf8(fs::absolute("other.ods"));
        std::ofstream(orvalde::path_from_utf8(other)) << "macros";
        host.macros = {"Module9.Other"};
        menu_entry(window, "参照設定")->trigger();
        QWidget* dialog = top_level(qstr("参照設定"));
        QVERIFY(dialog);
        line_edit(dialog, "EditBox5")->setText(QString::fromStdString(other));
        {
            const BoxAnswer answer;
            QTest::mouseClick(button(dialog, "適用"), Qt::LeftButton);
        }
        QTRY_COMPARE(choices_of(line_edit(window, "EditBox3")), QStringList{"Module9.Other"});
        QCOMPARE(host.arguments_of("list_macros").back(), other);
        // The new book is opened in instance 1 again, so the second listing reuses the waiting
        // spare instead of starting another instance.
        QCOMPARE(host.arguments_of("open_workbook").back(), "1," + other);

        // The run takes the instance that listed them.
        for (const char* name : {"EditBox1", "EditBox2", "EditBox3"}) line_edit(window, name)->clear();
        line_edit(window, "EditBox1")->setText(QStringLiteral("Module9.Other"));
        Console console;
        QTest::mouseClick(run_button(window), Qt::LeftButton);
        wait_for_run(window);
        const std::string target = orvalde::path_to_utf8(fs::absolute("a.xlsx"));
        // mid(2) skips the two openings made by the listings. The run opens the macro book again,
        // since the listing closed it, and then the workbook, both in instance 1.
        QCOMPARE(string_list(host.arguments_of("open_workbook")).mid(2),
                 (QStringList{QString::fromStdString("1," + other), QString::fromStdString("1," + target)}));
        QCOMPARE(host.arguments_of("kill_instance").front(), std::string("1"));
        QVERIFY2(console.err.str().empty(), console.err.str().c_str());
    }

    // Without a macro book nothing is opened for it; a macro book that does
    // not open offers nothing and says nothing (the run reports it), and its
    // instance is ended; one whose macros the engine refuses says why once,
    // beside the fields, and the instance waits for the run.
    void a_macro_book_that_cannot_be_listed_offers_nothing_data() {
        QTest::addColumn<QString>("failing");
        QTest::addColumn<QStringList>("killed");
        QTest::addColumn<QString>("note");
        QTest::newRow("no macro book") << "" << QStringList{} << "";
        QTest::newRow("macro book does not open") << "open_workbook" << QStringList{"1"} << "";
        QTest::newRow("macros refused") << "list_macros" << QStringList{} << "アクセスを信頼していません";
    }
    void a_macro_book_that_cannot_be_listed_offers_nothing() {
        QFETCH(QString, failing);
        QFETCH(QStringList, killed);
        QFETCH(QString, note);
        WorkingFolder folder;
        settings::xlsx::write_column_a("a.xlsx", {"x"});
        if (!failing.isEmpty()) {
            put_macro_book();
            under_test.host.fail_at(failing.toStdString(), 1, note.toStdString());
        }
        // The host does have a macro to offer, so an empty list below comes from the missing book
        // or the failure and not from a host without macros.
        under_test.host.macros = {"Module1.M1"};
        Console console;
        const BoxAnswer answer;
        QMainWindow* window = start_listing();
        // Waits for the listing to be over and not for an empty list, because the list may be
        // empty just as well while the outcome is still on its way.
        QTRY_VERIFY(listings_over());
        deliver_queued_events();  // the outcome, posted before the listing was over
        QVERIFY(choices_of(line_edit(window, "EditBox1")).isEmpty());
        line_edit(window, "EditBox1")->setText(QStringLiteral("Any.Name"));
        QVERIFY(!unknown_mark(window, 1)->isVisible());  // nothing to compare it with
        QCOMPARE(under_test.host.arguments_of("start_instance").size(), std::size_t{1});
        QCOMPARE(string_list(under_test.host.arguments_of("kill_instance")), killed);
        const auto* said = window->findChild<QLabel*>(QStringLiteral("macro_list_note"));
        QCOMPARE(said->isVisible(), !note.isEmpty());
        QCOMPARE(said->toolTip(), note);
        QVERIFY(!answer.shown());
        QCOMPARE(console.err.str(), std::string());
        QCOMPARE(console.out.str(), std::string());
    }

    // The program ends while the macros are read: their engine is ended.
    void closing_during_the_listing_ends_its_engine() {
        WorkingFolder folder;
        settings::xlsx::write_column_a("a.xlsx", {"x"});
        put_macro_book();
        // Has to be set before the program starts, as the listing begins on its own.
        // wait_until_held then makes sure that end() arrives in the middle of list_macros and not
        // before or after it.
        under_test.host.hold_at("list_macros");
        start_listing();
        QVERIFY(under_test.host.wait_until_held());
        under_test.end();
        // An instance busy in a call is ended through abort_instance, not through the
        // kill_instance used for idle spares and finished runs.
        QCOMPARE(string_list(under_test.host.arguments_of("abort_instance")), QStringList{"1"});
    }

    // The number of engines in the options file shares the run list: each
    // engine is started before the press and opens its own macro book, and
    // every workbook is done once.
    void runs_share_the_list_among_the_stored_engines() {
        // The stored number is limited by what the machine allows, so on a single core the two
        // spares awaited below would not come.
        if (orvalde::max_engines() < 2) QSKIP("one core: a run gets one engine");
        WorkingFolder folder{"a.xlsx", "b.xlsx", "c.xlsx", "d.xlsx"};
        settings::StoredOptions options;
        options.engines = 2;
        settings::save_run_options(options);
        ScriptedHost& host = under_test.host;
        under_test.program = orvalde::app::start_up(host, [&host] { return std::make_unique<ForwardingHost>(host); });
        QMainWindow* window = under_test.program->window.get();
        show_window(window);
        QTRY_VERIFY(run_button(window)->isEnabled());
        // The look at a.xlsx, then a spare for each engine.
        QTRY_COMPARE(host.arguments_of("start_instance").size(), std::size_t{3});
        line_edit(window, "EditBox1")->setText(qstr("M1"));
        Console console;
        QTest::mouseClick(run_button(window), Qt::LeftButton);
        wait_for_run(window);

        // The instances go into a set, as the question is which engines opened the macro book. The
        // workbooks go into a multiset, where one opened twice would appear twice and fail the
        // comparison.
        std::set<std::string> macro_book_instances;
        std::multiset<std::string> targets;
        for (const std::string& arguments : host.arguments_of("open_workbook")) {
            // The arguments look like "2,<path>". Cutting at the first comma gives instance "2"
            // and leaves a path that has commas of its own whole.
            const std::string instance = arguments.substr(0, arguments.find(','));
            if (arguments.ends_with(settings::default_macro_book_path()))
                macro_book_instances.insert(instance);
            else if (instance != "1")  // not the look at a.xlsx
                targets.insert(fs::path(arguments.substr(arguments.find(',') + 1)).filename().string());
        }
        QCOMPARE(macro_book_instances, (std::set<std::string>{"2", "3"}));
        QCOMPARE(targets, (std::multiset<std::string>{"a.xlsx", "b.xlsx", "c.xlsx", "d.xlsx"}));
        // Two engines finish their workbooks in no fixed order, so each line is searched for on
        // its own instead of comparing the whole output.
        for (const char* name : {"a.xlsx", "b.xlsx", "c.xlsx", "d.xlsx"})
            QVERIFY(console.out.str().find(std::string(name) + " .......OK\n") != std::string::npos);
    }

    // Under 実行: the folder's name, its full path on hover, and
    // the files left out for the case of their extension, which the option
    // takes in, as the selection dialog does.
    void the_folder_and_what_its_listing_left_out_data() {
        QTest::addColumn<bool>("any_case");
        QTest::newRow("upper case left out") << false;
        QTest::newRow("upper case taken") << true;
    }
    void the_folder_and_what_its_listing_left_out() {
        QFETCH(bool, any_case);
        // Two names have an upper case extension, which gives the 2 in the expected note. d.txt is
        // of another kind: it is neither listed nor counted in either row.
        WorkingFolder folder{"a.xlsx", "B.XLSX", "c.XLS", "d.txt"};
        settings::StoredOptions options;
        options.any_case_extensions = any_case;
        settings::save_run_options(options);
        QMainWindow* window = under_test.start();

        auto* name = window->findChild<QLabel*>(QStringLiteral("folder"));
        QVERIFY(name && name->isVisible());
        const fs::path full = fs::current_path();
        QCOMPARE(name->text(), qstr("フォルダー：") + QString::fromStdString(orvalde::path_to_utf8(full.filename())));
        QCOMPARE(name->toolTip(), native(full));
        auto* note = window->findChild<QLabel*>(QStringLiteral("other_case"));
        // Copied into a set because the order of the run list is not part of this check.
        const std::set<std::string> listed(under_test.session().Apply_files.begin(),
                                           under_test.session().Apply_files.end());
        if (any_case) {
            QVERIFY(!note->isVisible());
            QCOMPARE(listed, (std::set<std::string>{"a.xlsx", "B.XLSX", "c.XLS"}));
        } else {
            QVERIFY(note->isVisible());
            QCOMPARE(note->text(), qstr("拡張子が大文字の 2 件は対象外"));
            QVERIFY(note->toolTip().startsWith(qstr("拡張子が大文字のファイル 2 件（")));
            QVERIFY(note->toolTip().contains(qstr("B.XLSX")) && note->toolTip().contains(qstr("c.XLS")));
            QVERIFY(note->toolTip().contains(qstr("ツール → オプション")));
            QCOMPARE(listed, (std::set<std::string>{"a.xlsx"}));
        }
        // Whole inside the area, which keeps its size, and clear of 実行.
        QWidget* area = window->centralWidget();
        // The same size as in main_window_layout, so showing the folder and the note must not make
        // the window grow.
        QCOMPARE(area->size(), QSize(230, 250));
        for (QLabel* line : {name, note}) {
            if (!line->isVisible()) continue;
            QVERIFY(area->rect().contains(line->geometry()));
            QVERIFY(!line->geometry().intersects(run_button(window)->geometry()));
        }
        QVERIFY(!note->isVisible() || note->y() >= name->geometry().bottom());

        menu_entry(window, "適用設定")->trigger();
        QWidget* dialog = top_level(qstr("適用設定"));
        QVERIFY(dialog);
        // The dialog has to offer the same files as the run list: a.xlsx alone, or three once the
        // option takes upper case extensions in.
        QCOMPARE(dialog->findChild<QListWidget*>()->count(), any_case ? 3 : 1);
    }

    // フォルダーを開く… and the recent folders: the run list, the sheets and
    // the folder's name follow the folder as at start-up, and the next run
    // works there.
    void opening_another_folder() {
        TempDir second{"orvalde-second"};
        // x.xls is the one file taken; Z.XLSM accounts for the 1 in the note checked after the
        // folder is opened.
        for (const char* file : {"x.xls", "Z.XLSM"}) std::ofstream(second / file).put('x');
        // Reduces a path to its file name for the host, so the sheets can be given under plain
        // "x.xls" although the workbook is opened by a full path inside a temporary folder.
        under_test.host.path_key = [](const std::string& path) {
            return orvalde::path_to_utf8(fs::path(path).filename());
        };
        under_test.host.sheets["x.xls"] = {"集計", "元データ"};
        WorkingFolder first{"a.xlsx"};
        const fs::path first_path = fs::current_path();
        // Stored before the start, so the field is already filled when the run button is pressed
        // later on.
        settings::save_macro_names({"M1", "", ""});
        QMainWindow* window = under_test.start();
        // The folder the program starts in is not entered among the recent ones; it appears there
        // once it has been opened through the menu.
        QCOMPARE(recent_entries(window), QStringList());

        std::string started_in;
        // The answer has to be in place before the entry is triggered. It also records the folder
        // the chooser is opened at, which should be the current one.
        ui::answer_next_folder_choice([&](const std::string& start) {
            started_in = start;
            return std::optional<std::string>(orvalde::path_to_utf8(second.path()));
        });
        menu_entry(window, "フォルダーを開く…")->trigger();
        QCOMPARE(QString::fromStdString(started_in), QString::fromStdString(orvalde::path_to_utf8(first_path)));
        // The process's current directory changes as soon as the entry is triggered, before the
        // sheets are read. canonical resolves links in the temporary path, which current_path
        // would show resolved.
        QCOMPARE(fs::current_path(), fs::canonical(second.path()));
        QVERIFY(!menu_entry(window, "フォルダーを開く…")->isEnabled());  // while an engine reads the sheets
        QTRY_VERIFY(run_button(window)->isEnabled());
        QCOMPARE(sheets_of(window), (QStringList{qstr("集計"), qstr("元データ")}));
        QCOMPARE(string_list(under_test.session().Apply_files), string_list({"x.xls"}));
        QCOMPARE(window->findChild<QLabel*>(QStringLiteral("folder"))->toolTip(), native(fs::current_path()));
        QCOMPARE(window->findChild<QLabel*>(QStringLiteral("other_case"))->text(),
                 qstr("拡張子が大文字の 1 件は対象外"));
        // In a Qt menu the & makes the digit after it the entry's shortcut key, so it is part of
        // the text.
        QCOMPARE(recent_entries(window), QStringList{qstr("&1 ") + native(fs::current_path())});

        Console console;
        QTest::mousePress(run_button(window), Qt::LeftButton);
        wait_for_run(window);
        QVERIFY2(console.out.str().ends_with("x.xls .......OK\nマクロの実行が完了しました\n"),
                 console.out.str().c_str());
        QCOMPARE(string_list(under_test.host.saved),
                 string_list({orvalde::path_to_utf8(fs::current_path() / "x.xls")}));

        // Back to the first, and to the second through its recent entry.
        ui::answer_next_folder_choice(
            [&](const std::string&) { return std::optional<std::string>(orvalde::path_to_utf8(first_path)); });
        menu_entry(window, "フォルダーを開く…")->trigger();
        QTRY_VERIFY(run_button(window)->isEnabled());
        QCOMPARE(string_list(under_test.session().Apply_files), string_list({"a.xlsx"}));
        QVERIFY(!window->findChild<QLabel*>(QStringLiteral("other_case"))->isVisible());
        QCOMPARE(recent_entries(window).size(), 2);
        // The folder opened last stands first, which puts the second folder at index 1 for the
        // trigger below.
        QVERIFY(recent_entries(window).front().endsWith(native(first_path)));
        recent_entry(window, 1)->trigger();
        QTRY_VERIFY(run_button(window)->isEnabled());
        QCOMPARE(string_list(under_test.session().Apply_files), string_list({"x.xls"}));
        // Opening the second folder again moves it within the stored list and does not add it
        // twice: three openings, two folders.
        QCOMPARE(settings::load_recent_folders().size(), std::size_t{2});

        // A cancelled chooser changes nothing; a folder gone is said, and
        // nothing changes either.
        ui::answer_next_folder_choice([](const std::string&) { return std::nullopt; });
        menu_entry(window, "フォルダーを開く…")->trigger();
        QCOMPARE(string_list(under_test.session().Apply_files), string_list({"x.xls"}));
        // This folder does not exist, so the choice gets past the chooser and fails on opening;
        // the box and the console both have to name it.
        const std::string gone = orvalde::path_to_utf8(first_path / "gone");
        ui::answer_next_folder_choice([&](const std::string&) { return std::optional<std::string>(gone); });
        BoxAnswer answer;
        menu_entry(window, "フォルダーを開く…")->trigger();
        QVERIFY(answer.shown());
        QCOMPARE(answer.shown()->text, QString::fromStdString("フォルダー「" + gone + "」が見つかりません。"));
        QVERIFY(console.err.str().find("フォルダー「" + gone + "」が見つかりません。") != std::string::npos);
        QCOMPARE(string_list(under_test.session().Apply_files), string_list({"x.xls"}));
        // The current directory has to stay as well as the run list, because runs and relative
        // paths go by it.
        QCOMPARE(fs::current_path(), fs::canonical(second.path()));
    }

    void menu_holds_its_entries_in_order() {
        WorkingFolder folder{"a.xlsx"};
        QMainWindow* window = under_test.start();
        const QList<QAction*> menus = window->menuBar()->actions();
        QCOMPARE(menus.size(), 1);
        QCOMPARE(menus.front()->text(), qstr("ツール"));
        QMenu* tools = menus.front()->menu();
        QVERIFY(!tools->isTearOffEnabled());
        QStringList entries;
        // A separator is written as "-", so one comparison covers both the entries and where the
        // groups divide.
        for (QAction* entry : tools->actions()) entries << (entry->isSeparator() ? QStringLiteral("-") : entry->text());
        QCOMPARE(entries, (QStringList{qstr("フォルダーを開く…"), qstr("-"), qstr("参照設定"), qstr("適用設定"),
                                       qstr("オプション"), qstr("試し実行"), qstr("元に戻す"), qstr("コンソール"),
                                       qstr("-"), qstr("終了")}));

        menu_entry(window, "参照設定")->trigger();
        // This line is reached with the first dialog still open, so the dialogs must not block the
        // code that triggers them.
        menu_entry(window, "参照設定")->trigger();
        menu_entry(window, "適用設定")->trigger();
        int references = 0;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->isVisible() && top->windowTitle() == qstr("参照設定")) ++references;
        QCOMPARE(references, 2);  // each entry opens a dialog of its own
        QVERIFY(top_level(qstr("適用設定")));
    }
};

// The class is declared in a .cpp file, so the moc output has to be included after it; otherwise
// the meta-object that Q_OBJECT declares would be missing when linking.
ORVALDE_UI_TEST_MAIN(MainWindowTest)

#include "main_window_test.moc"
