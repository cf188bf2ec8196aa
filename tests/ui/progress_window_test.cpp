// The run from the main window, on a thread of its own, and its progress
// window; on the offscreen platform with the scripted engine, which the tests
// hold in the middle of a step to look at the windows meanwhile.
#include "core/folder_lock.hpp"
#include "core/restore.hpp"
#include "settings/options.hpp"
#include "settings/settings.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/working_folder.hpp"
#include "tests/ui/ui_support.hpp"
#include "text/utf8.hpp"
#include "app/run_driver.hpp"
#include "ui/message_box.hpp"
#include "ui/progress_window.hpp"
#include "ui/report_opener.hpp"

#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
namespace settings = orvalde::settings;
namespace app = orvalde::app;
namespace ui = orvalde::ui;
using namespace orvalde::testing;
using namespace std::chrono_literals;

// Clicks through the main window while a scripted engine does the work, then checks the windows,
// console, log, files and the engine calls recorded. A test of a run starts with ready(), which
// makes the folder and opens the program, tells the engine where to hold or fail, and calls
// press_run(). The run has a thread of its own, so a test has to wait for the hold or for the
// run's end before it looks at results. One test object serves the whole class, so cleanup() has
// to end the program and drop the folder before the next test.
class ProgressWindowTest : public QObject {
    Q_OBJECT

    ProgramUnderTest under_test;

    // The program started in a folder of three workbooks, with a macro name
    // typed; the run not yet started.
    QMainWindow* ready(std::initializer_list<std::string> books = {"a.xlsx", "b.xlsx", "c.xlsx"}) {
        // The folder comes before the program: file names in these tests are relative and are
        // resolved against the current folder. emplace() also drops a folder left in the optional.
        folder_.emplace(books);
        QMainWindow* window = under_test.start();
        line_edit(window, "EditBox1")->setText(qstr("M1"));
        under_test.session().Apply_files = books;  // in this order, whatever the listing's
        return window;
    }
    // Returns while the run is still going. Follow it with wait_until_held() or wait_for_run()
    // before checking anything the run produces.
    static void press_run(QMainWindow* window) { QTest::mouseClick(button(window, "実行"), Qt::LeftButton); }
    // The full path in the form the engine's records hold, for comparing with saved and with call
    // arguments. canonical() throws when the file does not exist, so this works only after ready()
    // has made the folder.
    static std::string target(const char* name) { return orvalde::path_to_utf8(fs::canonical(name)); }
    // Needs an open progress window: the pointer is used unchecked, so check or wait for the
    // window first where the run may have closed it.
    static QString summary_text() { return progress_window()->findChild<QPlainTextEdit*>()->toPlainText(); }
    // Joins the lines of the files in the logs folder. Directory order is unspecified, so the
    // result follows the order of the workbooks only while a single run has written a log.
    std::vector<std::string> log_lines() const {
        std::vector<std::string> lines;
        for (const auto& entry : fs::directory_iterator(settings::logs_folder())) {
            std::ifstream in(entry.path());
            for (std::string line; std::getline(in, line);) lines.push_back(line);
        }
        return lines;
    }

    // Optional so that a test can choose its books in ready() and cleanup() can remove the folder
    // at a set moment, not when the test object dies.
    std::optional<WorkingFolder> folder_;

private slots:
    // QtTest calls init() before and cleanup() after each test slot, so a test finds the program
    // prepared but not started.
    void init() { under_test.begin(); }
    // The program ends first, since it works in the folder that is then removed. An engine
    // instance still alive afterwards fails the test that left it behind.
    void cleanup() {
        under_test.end();
        folder_.reset();
        QVERIFY(under_test.host.live_instances().empty());
    }

    void a_held_run_leaves_the_window_answering_with_its_controls_disabled() {
        Console console;
        QMainWindow* window = ready({"a.xlsx", "b.xlsx"});
        // Calls are counted from 1 across the run. With the single macro M1, call 1 is the one on
        // a.xlsx, and call 2 would be the one on b.xlsx.
        under_test.host.hold_at("run_macro", 1);
        press_run(window);
        QVERIFY(under_test.host.wait_until_held());

        bool answered = false;  // the window's thread goes on with its events
        QTimer::singleShot(0, window, [&] { answered = true; });
        QTRY_VERIFY(answered);
        for (const char* name : {"EditBox1", "EditBox2", "EditBox3"}) QVERIFY(!line_edit(window, name)->isEnabled());
        QVERIFY(!sheet_chooser(window)->isEnabled());
        QVERIFY(!button(window, "実行")->isEnabled());
        for (const char* entry : {"フォルダーを開く…", "参照設定", "適用設定", "オプション", "元に戻す"})
            QVERIFY(!menu_entry(window, entry)->isEnabled());
        // These two stay usable during a run: the user can still leave the program or look at the
        // console.
        QVERIFY(menu_entry(window, "終了")->isEnabled());
        QVERIFY(menu_entry(window, "コンソール")->isEnabled());

        QWidget* progress = progress_window();
        QVERIFY(progress);
        QCOMPARE(progress->windowTitle(), qstr("実行中"));
        QVERIFY(progress->x() >= window->frameGeometry().right());  // beside the main window
        // Polled, because the run's thread reports the workbook and the label follows when the
        // window's thread handles that report.
        QTRY_COMPARE(progress->findChild<QLabel*>(QStringLiteral("workbook"))->text(), qstr("ブック：a.xlsx"));
        // The bar counts finished workbooks out of those chosen. a.xlsx is still held in its
        // macro, so it reads 0 of 2 and not 1 of 2.
        QCOMPARE(progress->findChild<QProgressBar*>()->maximum(), 2);
        QCOMPARE(progress->findChild<QProgressBar*>()->value(), 0);
        QCOMPARE(progress->findChild<QLabel*>(QStringLiteral("count"))->text(), qstr("0 / 2"));

        // Presses and menu entries meanwhile do nothing, now or later.
        QTest::mouseClick(button(window, "実行"), Qt::LeftButton);
        menu_entry(window, "適用設定")->trigger();
        progress->close();  // 中止 is the way to end a run
        QVERIFY(progress->isVisible());
        under_test.host.release();
        wait_for_run(window);
        // Input that had merely been queued during the run would take effect here, before the
        // counts below are taken.
        deliver_queued_events();

        QCOMPARE(under_test.host.arguments_of("start_instance").size(), std::size_t{2});  // the probe's and one run
        // One macro on two workbooks makes two calls; a second run started by the extra click
        // would have made four.
        QCOMPARE(under_test.host.arguments_of("run_macro").size(), std::size_t{2});
        QVERIFY(!top_level(qstr("適用設定")));
        QVERIFY(button(window, "実行")->isEnabled());
        QVERIFY(menu_entry(window, "オプション")->isEnabled());
        QTRY_VERIFY(!progress_window());  // closed by itself: the run ended well
        QVERIFY(console.out.str().ends_with("b.xlsx .......OK\nマクロの実行が完了しました\n"));
    }

    // The stop is asked for while a.xlsx is held in its macro. After release() that workbook is
    // still saved and reported as OK, and the run ends before b.xlsx is opened.
    void stop_between_workbooks_finishes_the_one_in_hand() {
        Console console;
        QMainWindow* window = ready();
        under_test.host.hold_at("run_macro", 1);
        press_run(window);
        QVERIFY(under_test.host.wait_until_held());
        QTRY_VERIFY(progress_window());
        QTest::mouseClick(button(progress_window(), "中止"), Qt::LeftButton);
        under_test.host.release();
        wait_for_run(window);

        const std::string book = settings::default_macro_book_path();
        // Instance 1 belongs to the probe and 2 to the run, hence the "2," before the paths. The
        // run opens the macro book first, then the workbook.
        QCOMPARE(string_list(under_test.host.arguments_of("open_workbook")),  // the probe's opens to read
                 string_list({"2," + book, "2," + target("a.xlsx")}));
        QCOMPARE(string_list(under_test.host.saved), string_list({target("a.xlsx")}));
        // A stopped run still ends its engine, and does so as its last call.
        QVERIFY(under_test.host.calls.back() == "kill_instance(2)");
        const std::string stopped = "実行を中止しました。3 件中 1 件のブックを処理しました。";
        // The log's name is not known beforehand, so the lambda takes the first entry of the logs
        // folder. That is right only while this run's log is the one file there.
        QVERIFY(console.out.str().ends_with("a.xlsx .......OK\n" + stopped + "\nログ: " + [&] {
            return orvalde::path_to_utf8(fs::directory_iterator(settings::logs_folder())->path());
        }() + "\n"));
        // Unlike a run that ended well, a stopped one keeps its window open, with the summary and
        // 閉じる, until the user closes it.
        QCOMPARE(progress_window()->windowTitle(), qstr("実行結果"));
        QVERIFY(summary_text().startsWith(QString::fromStdString(stopped)));
        QTest::mouseClick(button(progress_window(), "閉じる"), Qt::LeftButton);
        QTRY_VERIFY(!progress_window());
    }

    // A step that never ends: the first 中止 waits for it, the second, once
    // offered, ends the engine; the workbook in hand is not saved.
    void a_hung_step_is_ended_by_the_second_press() {
        Console console;
        QMainWindow* window = ready();
        // Shortens the wait before the second press is offered. It has to be set before the first
        // press, which starts that wait.
        app::run_driver(window)->second_press_after = 200ms;
        under_test.host.hold_at("run_macro", 1);
        press_run(window);
        QVERIFY(under_test.host.wait_until_held());
        QTRY_VERIFY(progress_window());
        QPushButton* stop = button(progress_window(), "中止");
        QTest::mouseClick(stop, Qt::LeftButton);
        // Disabled at once, so a double click cannot count as both presses. The button comes back
        // after the 200 ms set above.
        QVERIFY(!stop->isEnabled());
        deliver_queued_events();
        QVERIFY(app::run_driver(window)->running());  // the step still hangs
        QTRY_VERIFY(stop->isEnabled());
        // The longer text of the second offer wraps, and is shown whole.
        const QLabel* status = progress_window()->findChild<QLabel*>(QStringLiteral("status"));
        QVERIFY(status->isVisible());
        // heightForWidth() gives the height the wrapped text needs at the label's present width; a
        // smaller label would cut off its last line.
        QVERIFY(status->height() >= status->heightForWidth(status->width()));
        QVERIFY(status->geometry().bottom() < stop->geometry().top());
        // release() is not called in this test: ending instance 2 is what frees the held step and
        // lets the run finish.
        QTest::mouseClick(stop, Qt::LeftButton);
        wait_for_run(window);

        QVERIFY(under_test.host.saved.empty());
        QCOMPARE(string_list(under_test.host.arguments_of("abort_instance")), QStringList{"2"});
        // The instance is killed in the usual way even after it has been aborted.
        QCOMPARE(under_test.host.calls.back(), std::string("kill_instance(2)"));
        // The workbook in hand is marked 中止 and not counted as processed, hence 0 of 3.
        QVERIFY(console.out.str().find("a.xlsx .......中止\n実行を中止しました。3 件中 0 件") != std::string::npos);
        // A stop the user asked for is not an error, so nothing goes to the error stream.
        QCOMPARE(console.err.str(), std::string());
        // The typed macro name is stored even though the run did not complete.
        QVERIFY(settings::load_macro_names()[0] == "M1");
    }

    void a_hung_step_is_ended_by_the_time_limit() {
        Console console;
        // The first value says whether to go on after a failed workbook, the second is the time
        // limit for a macro. With false, the timeout on a.xlsx ends the run.
        settings::save_run_options({false, 1s});
        QMainWindow* window = ready();
        // Nothing releases this hold, so the run can end only through the limit of one second.
        under_test.host.hold_at("run_macro", 1);
        press_run(window);
        wait_for_run(window);

        const std::string message =
            "ブック「a.xlsx」のマクロ「M1」が制限時間（1 秒）を過ぎても終わらないため、"
            "表計算エンジンを終了しました。このブックは保存していません。";
        QCOMPARE(console.err.str(), message + "\n");
        // The line of a.xlsx stays without a result, because the message goes to the error stream
        // and the run ends there.
        QVERIFY(console.out.str().ends_with("a.xlsx ......."));
        QVERIFY(under_test.host.saved.empty());
        QCOMPARE(string_list(under_test.host.arguments_of("abort_instance")), QStringList{"2"});
        QCOMPARE(progress_window()->windowTitle(), qstr("実行結果"));
        QVERIFY(summary_text().contains(QString::fromStdString(message)));
    }

    void keep_going_ends_with_the_summary_and_the_log() {
        Console console;
        settings::save_run_options({true, 600s});
        QMainWindow* window = ready();
        // Call 2 of run_macro is the one on b.xlsx, so a workbook before and one after the failure
        // show that the run goes on.
        under_test.host.fail_at("run_macro", 2, "マクロ「M1」の実行時エラー 13: 型が一致しません。");
        press_run(window);
        wait_for_run(window);

        const std::vector<std::string> lines = log_lines();
        QCOMPARE(lines.size(), std::size_t{3});
        const std::string log = orvalde::path_to_utf8(fs::directory_iterator(settings::logs_folder())->path());
        // The same text is expected twice: on the console after the closing line, with a line end
        // added, and alone in the progress window.
        const std::string summary =
            "成功 2 件、失敗 1 件\nb.xlsx: マクロ「M1」の実行時エラー 13: 型が一致しません。\n"
            "ログ: " +
            log;
        QCOMPARE(console.out.str(),
                 "マクロを実行しています.......\na.xlsx .......OK\nb.xlsx .......失敗\n"
                 "c.xlsx .......OK\nマクロの実行が完了しました\n" +
                     summary + "\n");
        QCOMPARE(console.err.str(),
                 std::string("ブック「b.xlsx」: マクロ「M1」の実行時エラー 13: 型が一致しません。\n"));
        QCOMPARE(summary_text(), QString::fromStdString(summary));
        // The failed workbook is left out: b.xlsx is not saved.
        QCOMPARE(string_list(under_test.host.saved), string_list({target("a.xlsx"), target("c.xlsx")}));
        // Fields are parted by tabs: time, path, result, seconds with one decimal, message. Time
        // and duration differ from run to run, so they are matched by shape only; groups 1 to 3
        // are path, result and message.
        const QRegularExpression line(
            QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\t(.*)\\t(OK|失敗)\\t\\d+\\.\\d\\t(.*)$"));
        const char* results[] = {"OK", "失敗", "OK"};
        const char* books[] = {"a.xlsx", "b.xlsx", "c.xlsx"};
        for (std::size_t i = 0; i < 3; ++i) {
            const auto match = line.match(QString::fromStdString(lines[i]));
            QVERIFY2(match.hasMatch(), lines[i].c_str());
            QCOMPARE(match.captured(1), QString::fromStdString(target(books[i])));
            QCOMPARE(match.captured(2), qstr(results[i]));
            // The message field is still there for a workbook that went well, but empty.
            QCOMPARE(match.captured(3), i == 1 ? qstr("マクロ「M1」の実行時エラー 13: 型が一致しません。") : QString());
        }
    }

    // Closing the main window (or 終了, or a signal) while a step hangs ends
    // the engine and waits for the run: nothing is left behind.
    void closing_the_program_during_a_run_ends_it() {
        Console console;
        QMainWindow* window = ready();
        under_test.host.hold_at("run_macro", 1);
        press_run(window);
        QVERIFY(under_test.host.wait_until_held());
        // Shows that the lock exists during the run, without which the check for an empty folder
        // after the end would prove nothing.
        QVERIFY(!fs::is_empty(settings::locks_folder()));
        // Called while the step is still held, so end() returns only if the program aborts the
        // engine itself. cleanup() calls end() again, which therefore has to bear a second call.
        under_test.end();
        QVERIFY(under_test.host.live_instances().empty());
        QCOMPARE(string_list(under_test.host.arguments_of("abort_instance")), QStringList{"2"});
        QVERIFY(under_test.host.saved.empty());
        QVERIFY(fs::is_empty(settings::locks_folder()));
        QVERIFY(console.out.str().ends_with(
            "a.xlsx .......中止\n実行を中止しました。3 件中 0 件のブックを処理しました。\n"
            "ログ: " +
            orvalde::path_to_utf8(fs::directory_iterator(settings::logs_folder())->path()) + "\n"));
    }

    void a_folder_with_a_run_going_refuses_another() {
        Console console;
        QMainWindow* window = ready();
        // Takes the same lock another program would hold for this folder. It must live until the
        // run has been refused, so it is a named local and not a temporary.
        const orvalde::FolderLock other_program(settings::locks_folder(), fs::current_path());
        press_run(window);
        wait_for_run(window);
        const std::string busy = "フォルダー「" + orvalde::path_to_utf8(fs::current_path()) +
                                 "」では、別の Orvalde がマクロを実行中です。その実行が終わってから、もう一度実行して"
                                 "ください。";
        QCOMPARE(console.err.str(), busy + "\n");
        QCOMPARE(under_test.host.arguments_of("start_instance").size(), std::size_t{1});  // the probe's only
        QVERIFY(summary_text().contains(QString::fromStdString(busy)));
        // A QProgressBar whose minimum and maximum are both 0 shows the moving "busy" bar, so a
        // maximum above 0 means it has stopped.
        QVERIFY(progress_window()->findChild<QProgressBar*>()->maximum() > 0);  // not "busy"
    }

    // A name refused before any engine starts: the summary says why, and the
    // bar, which never got its range, no longer shows "busy".
    void a_refused_macro_name_ends_the_run_and_its_bar() {
        Console console;
        QMainWindow* window = ready();
        // VBA names cannot begin with a digit. The name replaces the M1 typed by ready().
        line_edit(window, "EditBox1")->setText(qstr("1集計"));
        press_run(window);
        wait_for_run(window);
        QTRY_VERIFY(progress_window());
        QCOMPARE(progress_window()->windowTitle(), qstr("実行結果"));
        QVERIFY(summary_text().contains(qstr("マクロ名「1集計」は使えません")));
        const QProgressBar* bar = progress_window()->findChild<QProgressBar*>();
        QVERIFY(bar->maximum() > bar->minimum());
        // An empty bar: no workbook was processed.
        QCOMPARE(bar->value(), bar->minimum());
        QVERIFY(button(window, "実行")->isEnabled());
        QVERIFY(under_test.host.arguments_of("run_macro").empty());
    }

    // A run that ended well stays on screen when its macros changed cells:
    // the workbooks changed, with their counts, and a button to the report;
    // so does one with a workbook beyond the bound of the cells compared.
    void changed_cells_keep_the_summary_with_the_report_button() {
        Console console;
        QMainWindow* window = ready();
        settings::StoredOptions options;
        // With a bound of one cell, the two cells of a.xlsx are too many and its sheet is not
        // compared, while the single cell of b.xlsx is.
        options.cells_compared = 1;
        settings::save_run_options(options);
        under_test.host.contents[target("a.xlsx")] = {
            {"Sheet1", false, {{0, 0, "1", true, ""}, {0, 1, "2", true, ""}}}};
        under_test.host.contents[target("b.xlsx")] = {{"Sheet1", false, {{0, 0, "1", true, ""}}}};
        // Changes the first cell from "1" to "2". c.xlsx is given no contents above, so the guards
        // let the macro pass over it, and it appears in neither list of the summary.
        under_test.host.macro_edits["M1"] = [](std::vector<orvalde::SheetCells>& sheets) {
            if (!sheets.empty() && !sheets[0].cells.empty()) sheets[0].cells[0].value = "2";
        };
        press_run(window);
        wait_for_run(window);

        QCOMPARE(progress_window()->windowTitle(), qstr("実行結果"));
        QCOMPARE(summary_text(), qstr("マクロが変更したブック:\nb.xlsx: 変更 1 セル\n\n"
                                      "比較していないシートがあるブック（変更の一覧にシート名があります）:\na.xlsx"));
        QVERIFY(console.out.str().find("a.xlsx .......OK（比較していないシート 1）\n") != std::string::npos);
        QVERIFY(console.out.str().find("b.xlsx .......OK（変更 1 セル）\n") != std::string::npos);
        auto* open_report = progress_window()->findChild<QPushButton*>(QStringLiteral("open_report"));
        QVERIFY(open_report && open_report->isVisible());
        QString opened;
        auto* progress = static_cast<ui::ProgressWindow*>(progress_window());
        // Takes the place of the real opener, so no outside program starts. Returning true means
        // the report was opened; false, as further down, brings up the message with the path.
        progress->set_opener([&](const QString& report) {
            opened = report;
            return true;
        });
        QTest::mouseClick(open_report, Qt::LeftButton);
        QVERIFY(opened.endsWith(QStringLiteral("-changes.xlsx")));
        QVERIFY(fs::exists(orvalde::path_from_utf8(opened.toStdString())));

        // No program to open it: its path is shown, selectable, and コピー
        // puts it on the clipboard.
        progress->set_opener([](const QString&) { return false; });
        // Emptied before the loop, and OK is tried before コピー: the clipboard must still be empty
        // after OK, which would not show once コピー had filled it.
        QGuiApplication::clipboard()->clear();
        const QString path = QDir::toNativeSeparators(opened);
        for (const char* pressed : {"OK", "コピー"}) {
            std::optional<BoxShown> shown;
            Qt::TextInteractionFlags flags;
            // Set up before the click, because the box appears while the click is being handled.
            // shown stays empty if no box came, and the check after the click then fails.
            ui::answer_next_box([&](QMessageBox& box) {
                shown = BoxShown{box.windowTitle(), box.text(), box.icon(), static_cast<int>(box.buttons().size())};
                flags = box.textInteractionFlags();
                for (QAbstractButton* b : box.buttons())
                    if (b->text() == qstr(pressed)) b->click();
            });
            QTest::mouseClick(open_report, Qt::LeftButton);
            QVERIFY(shown);
            QCOMPARE(shown->title, qstr("変更の一覧"));
            QCOMPARE(shown->text,
                     qstr("変更の一覧を開くプログラムが見つかりません。変更の一覧はここにあります:\n") + path);
            QCOMPARE(shown->buttons, 2);
            QVERIFY(flags & Qt::TextSelectableByMouse);
            QCOMPARE(QGuiApplication::clipboard()->text(), pressed == std::string("OK") ? QString() : path);
        }
    }

    // Where no program opens an .xlsx for the desktop (no launcher on the
    // PATH), the user's own spreadsheet program opens the report, read-only,
    // as a program of its own; where there is none, or it was installed
    // without its user interface, nothing opens it (and the window shows its
    // path).
    void the_report_opens_in_the_spreadsheet_program_where_the_desktop_has_none() {
        TempDir bin("orvalde-path");
        const fs::path said = bin.path() / "said";
        const QByteArray path_before = qgetenv("PATH");
        // The PATH holds just this empty folder, so neither a desktop launcher nor an installed
        // spreadsheet program is found, whatever the machine has.
        qputenv("PATH", QByteArray::fromStdString(bin.path().string()));
        const QString report = QString::fromStdString((bin.path() / "run-changes.xlsx").string());
        std::ofstream(bin.path() / "run-changes.xlsx") << "report";
        QVERIFY(!ui::open_report(report));  // neither
        {
            // The inner block closes the stream, so the script is complete on disk before it is
            // run.
            std::ofstream soffice(bin.path() / "soffice");
            soffice << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << said.string() << ".new'\n/bin/mv '" << said.string()
                    << ".new' '" << said.string() << "'\n";
        }
        fs::permissions(bin.path() / "soffice", fs::perms::owner_all);
        QVERIFY2(!ui::open_report(report), "an engine without its user interface opens no window");
        // An empty file is enough: the presence of this library beside soffice is what tells an
        // installation with a user interface from one without.
        std::ofstream(bin.path() / "libvclplug_genlo.so") << "";
        QVERIFY(ui::open_report(report));
        // open_report() does not wait for the program it starts, so the arguments arrive some time
        // after it returns.
        QTRY_VERIFY(fs::exists(said));
        std::ifstream in(said);
        const std::string arguments(std::istreambuf_iterator<char>(in), {});
        qputenv("PATH", path_before);
        QCOMPARE(QString::fromStdString(arguments), QStringLiteral("--view\n") + report + QLatin1Char('\n'));
    }

    // ツール → 試し実行 writes nothing in the folder; 適用 then saves the
    // trial's results over the originals, and they can be undone.
    void a_trial_writes_nothing_and_apply_saves_its_results() {
        Console console;
        QMainWindow* window = ready();
        // Makes the scripted engine add " saved" to a file it saves, so the bytes on disk tell
        // which files were written.
        under_test.host.write_on_save = true;
        auto bytes = [](const char* name) {
            std::ifstream in(name, std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(in), {});
        };
        const std::string before = bytes("a.xlsx");
        auto* trial = window->findChild<QAction*>(QStringLiteral("trial_entry"));
        QVERIFY(trial && trial->isEnabled());
        trial->trigger();
        wait_for_run(window);

        QVERIFY(summary_text().startsWith(qstr("試し実行でした。")));
        for (const char* name : {"a.xlsx", "b.xlsx", "c.xlsx"})
            QVERIFY(bytes(name).find(" saved") == std::string::npos);
        auto* apply = progress_window()->findChild<QPushButton*>(QStringLiteral("apply_trial"));
        QVERIFY(apply && apply->isVisible());
        QCOMPARE(apply->text(), qstr("適用（3 件のブックに保存）"));
        // The results are saved before the click returns, so the checks below need no waiting.
        QTest::mouseClick(apply, Qt::LeftButton);
        QVERIFY(summary_text().contains(qstr("3 件のブックに試し実行の結果を保存しました。")));
        // The offer can be taken once.
        QVERIFY(!apply->isEnabled());
        QCOMPARE(bytes("a.xlsx"), before + " saved");
        // Applying keeps the originals first, as a normal run does, so the usual undo brings back
        // the 3 workbooks.
        const auto undone =
            orvalde::restore_last_run(orvalde::path_from_utf8(settings::locations().folder), fs::current_path());
        QVERIFY(undone && undone->restored == 3);
        QCOMPARE(bytes("a.xlsx"), before);
    }

    // The next run takes the trial's copies away: the earlier summary's
    // 適用 ends at once, saying so, and the folder stays as it was.
    void the_next_run_ends_a_trials_offer() {
        Console console;
        QMainWindow* window = ready();
        under_test.host.write_on_save = true;
        auto* trial = window->findChild<QAction*>(QStringLiteral("trial_entry"));
        trial->trigger();
        wait_for_run(window);
        // Held before the second run, after which progress_window() may give another window. The
        // QPointer turns null if this one is deleted, so it is checked before apply, its child, is
        // used again.
        const QPointer<QWidget> first = progress_window();
        auto* apply = first->findChild<QPushButton*>(QStringLiteral("apply_trial"));
        QVERIFY(apply && apply->isEnabled());

        trial->trigger();
        wait_for_run(window);
        QVERIFY(first);
        QVERIFY(!apply->isEnabled());
        QVERIFY(first->findChild<QPlainTextEdit*>()->toPlainText().endsWith(
            qstr("試し実行の結果はもうありません（次の実行が始まりました）。")));
        std::ifstream in("a.xlsx", std::ios::binary);
        QVERIFY(std::string(std::istreambuf_iterator<char>(in), {}).find(" saved") == std::string::npos);
    }
};

// The class has Q_OBJECT and lives in a .cpp, so its moc output is included below, after the
// complete class. Without it the meta-object, through which QtTest finds the test slots, would be
// missing at link time.
ORVALDE_UI_TEST_MAIN(ProgressWindowTest)

#include "progress_window_test.moc"
