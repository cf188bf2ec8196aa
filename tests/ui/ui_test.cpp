// The windows, driven on the offscreen platform with the scripted engine.
#include "core/workbooks.hpp"
#include "settings/settings.hpp"
#include "tests/excel/scripted_host.hpp"
#include "tests/support/temp_dir.hpp"
#include "text/utf8.hpp"
#include "ui/dialogs.hpp"
#include "ui/startup.hpp"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QStyleOption>
#include <QTimer>
#include <QtTest>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

namespace fs = std::filesystem;
using orvalde::testing::ScriptedHost;
using orvalde::testing::TempDir;
namespace settings = orvalde::settings;
namespace ui = orvalde::ui;

namespace {

// Literals in this file are UTF-8 bytes, so they are decoded explicitly before being compared with
// a widget's text or typed into a field.
QString q(const char* utf8) { return QString::fromUtf8(utf8); }

// Lists compared as QStringList, which QCOMPARE shows element by element.
QStringList ql(const std::vector<std::string>& v) {
    QStringList out;
    // fromStdString reads the bytes as UTF-8, so Japanese names stay readable when a comparison
    // fails.
    for (const auto& s : v) out << QString::fromStdString(s);
    return out;
}

// A working folder of its own for one test, holding empty files by name (the
// scripted engine never reads them).
struct WorkingFolder {
    TempDir dir{"orvalde-ui"};
    // Taken by the member initializer, before the constructor body changes the current folder.
    fs::path previous = fs::current_path();
    // Without names the folder starts empty, and the test writes its own files before starting the
    // program.
    explicit WorkingFolder(std::initializer_list<const char*> files = {}) {
        // Each file gets a single byte, and the temporary stream closes it at the end of the
        // statement, so it is on disk before the folder is listed.
        for (const char* f : files) std::ofstream(dir / f).put('x');
        // list_workbooks() and start_up() are given no folder, so a WorkingFolder has to be in
        // place before either is called.
        fs::current_path(dir.path());
    }
    // The destructor body runs before the members are destroyed, so the process has already left
    // the folder when `dir` goes.
    ~WorkingFolder() { fs::current_path(previous); }
};

// Console output of the program while in scope.
struct Console {
    // Declared ahead of the saved pointers because members are initialized in order: these buffers
    // must exist before the next two lines hand them to std::cout and std::cerr.
    std::ostringstream out, err;
    // rdbuf() installs the new buffer and returns the one it replaced, which the destructor needs.
    std::streambuf* old_out = std::cout.rdbuf(out.rdbuf());
    std::streambuf* old_err = std::cerr.rdbuf(err.rdbuf());
    // The buffers die with this object, so the global streams must be pointed back first; later
    // output would otherwise go to destroyed memory.
    ~Console() {
        std::cout.rdbuf(old_out);
        std::cerr.rdbuf(old_err);
    }
};

// What an information box showed; filled by answer_next_box.
struct Box {
    // Stays false when no box came, which is how a test tells that an action ended without one.
    bool shown = false;
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int buttons = 0;
};

// Answers the next modal box as a user would: the press that opened it is
// released over the box, then its button is clicked.
void answer_next_box(Box& box) {
    // Must be called before the press. A modal box runs an event loop of its own inside that
    // press, and this zero timer fires there, while the test is still waiting for the press to
    // return. `box` is captured by reference and has to outlive the timer.
    QTimer::singleShot(0, [&box] {
        auto* m = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!m) return;
        // Everything is read before the click below, which closes the box.
        box = {true, m->windowTitle(), m->text(), m->icon(), static_cast<int>(m->buttons().size())};
        // Sent to the box and not to the button that was pressed, so that button has to come up
        // again without a release of its own.
        QTest::mouseRelease(m, Qt::LeftButton);
        m->buttons().front()->click();
    });
}

// Hidden windows are passed over, since a closed dialog may still exist. With several windows of
// one title the first found is returned, with none a null pointer.
QWidget* top_level(const QString& title) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == title) return w;
    return nullptr;
}

// Searches all levels below `window` for the exact text and gives null when nothing matches.
QPushButton* button(QWidget* window, const char* text) {
    for (auto* b : window->findChildren<QPushButton*>())
        if (b->text() == q(text)) return b;
    return nullptr;
}

QLabel* label(QWidget* window, const QString& text) {
    for (auto* l : window->findChildren<QLabel*>())
        if (l->text() == text) return l;
    return nullptr;
}

// The digit 0 is the unit in which these tests express widths in characters.
int digit_width(const QWidget* w) { return w->fontMetrics().horizontalAdvance(QLatin1Char('0')); }

// Room for `chars` digits and not for one more.
void check_chars(const char* what, int room, const QWidget* w, int chars) {
    // With digits of 6 px, 17 characters accept 101 to 107 px: 17 * 6 - 1 is the lower bound, and
    // 18 * 6 = 108 is already too wide. A failed QVERIFY2 returns from this helper only; the
    // calling test is marked failed but runs on.
    const int d = digit_width(w);
    QVERIFY2(room >= chars * d - 1 && room < (chars + 1) * d,  // 1 px of rounding
             qPrintable(QStringLiteral("%1: %2 px for %3 characters of %4 px").arg(what).arg(room).arg(chars).arg(d)));
}

int combo_text_room(QComboBox* c) {
    // The style is asked for the rectangle of the text part alone, which leaves out the frame and
    // the arrow. The option has to describe the box as it is drawn, here framed and not editable.
    QStyleOptionComboBox o;
    o.initFrom(c);
    o.editable = false;
    o.frame = true;
    return c->style()->subControlRect(QStyle::CC_ComboBox, &o, QStyle::SC_ComboBoxEditField, c).width();
}

// The button's width less what the style adds around a long text.
int button_text_room(QPushButton* b) {
    // Forty digits make the text, and not some minimum width, decide the size hint, so hint less
    // text is the style's padding. With 6 px digits the text takes 240 px; a hint of 256 means 16
    // px of padding, and a button 172 px wide then has room for 156 px, or 26 digits.
    QPushButton probe(QString(40, QLatin1Char('0')));
    // The probe needs the button's own font, or its text and padding would be measured on another
    // scale.
    probe.setFont(b->font());
    return b->width() - (probe.sizeHint().width() - probe.fontMetrics().horizontalAdvance(probe.text()));
}

int line_edit_text_room(QLineEdit* e) {
    QStyleOptionFrame o;
    o.initFrom(e);
    // initFrom() fills in what widgets share; the frame width is specific to this option and is
    // set before the contents rectangle is computed from it.
    o.lineWidth = e->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &o, e);
    return e->style()->subElementRect(QStyle::SE_LineEditContents, &o, e).width() - 4;
}

void show(QWidget* w) {
    w->show();
    // As in check_chars, a failure here leaves this helper and not the test that called it.
    QVERIFY(QTest::qWaitForWindowExposed(w));
}

}  // namespace

// Qt Test runs each test slot between init() and cleanup(), and a slot with a matching _data slot
// once per row, again between the two. Every run therefore starts with a new engine and no
// settings, and starts the program itself, through main_window() or ui::mainGUI().
class UiTest : public QObject {
    Q_OBJECT

private:
    // Declared before `program`, so it is destroyed after it.
    ScriptedHost host;

    // Null until main_window() is called; tests that go through ui::mainGUI() leave it null.
    std::unique_ptr<ui::Program> program;

    // Anything start-up reads, such as files, saved macro names and scripted sheets or failures,
    // must be prepared before this call. The window belongs to `program` and lives until
    // cleanup(). It may not be exposed yet on return, so tests that use the mouse wait for that
    // first.
    QMainWindow* main_window() {
        program = ui::start_up(host);
        program->window->show();
        return program->window.get();
    }
    static QPushButton* run_button(QMainWindow* w) { return button(w, "実行"); }
    // Looks in the first menu of the bar, which menu_holds_its_entries_in_order checks is the sole
    // one.
    static QAction* menu_entry(QMainWindow* w, const char* text) {
        for (QAction* a : w->menuBar()->actions().front()->menu()->actions())
            if (a->text() == q(text)) return a;
        return nullptr;
    }

private slots:
    void init() {
        // A new engine drops the recorded calls and planned failures and numbers its instances
        // from 1 again, which the expected call lists depend on.
        host = ScriptedHost{};
        const auto l = settings::locations();
        // Deletes the whole settings folder, which is why main() must redirect the configuration
        // path before any test runs. A folder that does not exist is no error.
        fs::remove_all(l.folder);
    }
    // Runs after failed tests too. Windows are closed first, then the program is destroyed, and
    // after that no engine instance may be left running, whichever way the test ended.
    void cleanup() {
        for (QWidget* w : QApplication::topLevelWidgets()) w->close();
        program.reset();
        QVERIFY(host.live_instances().empty());
    }

    void main_window_layout() {
        WorkingFolder folder{"a.xlsx"};
        // Saved before start-up, which loads the names into the fields. The empty middle name
        // checks that a gap keeps its place and the third name does not move up.
        settings::save_macro_names({"集計", "", "Module1.整形"});
        QMainWindow* w = main_window();
        QVERIFY(QTest::qWaitForWindowExposed(w));

        QCOMPARE(w->windowTitle(), q("Orvalde"));
        QWidget* area = w->centralWidget();
        QCOMPARE(area->size(), QSize(230, 250));
        // The central area starts directly under the menu bar, so the positions below count from
        // there.
        QCOMPARE(area->y(), w->menuBar()->height());

        struct Row {
            const char* text;  // label text or object name
            int x, y;
        };
        for (const Row& r : {Row{"マクロ1：", 5, 10}, Row{"マクロ2：", 5, 40}, Row{"マクロ3：", 5, 70},
                             Row{"******************************************", 5, 100}, Row{"シート：", 5, 130}}) {
            QLabel* l = label(area, q(r.text));
            QVERIFY2(l, r.text);
            QCOMPARE(l->pos(), QPoint(r.x, r.y));
            // A label of exactly its hinted size shows its whole text.
            QCOMPARE(l->size(), l->sizeHint());
        }
        const char* prefilled[] = {"集計", "", "Module1.整形"};
        for (int i = 0; i < 3; ++i) {
            // Field names count from 1 while `i` counts from 0: i = 2 is EditBox3, at y = 10 + 30
            // * 2 = 70, level with the third label.
            auto* e = area->findChild<QLineEdit*>(QStringLiteral("EditBox%1").arg(i + 1));
            QVERIFY(e);
            QCOMPARE(e->pos(), QPoint(70, 10 + 30 * i));
            QCOMPARE(e->size(), e->sizeHint());
            QCOMPARE(e->text(), q(prefilled[i]));
        }
        // Named like the text fields, but a combo box that takes no typing.
        auto* sheets = area->findChild<QComboBox*>(QStringLiteral("EditBox4"));
        QVERIFY(sheets);
        QVERIFY(!sheets->isEditable());
        QCOMPARE(sheets->pos(), QPoint(70, 130));
        // A new scripted engine offers two sheets when the test sets none, and the first is
        // preselected.
        QCOMPARE(sheets->count(), 2);
        QCOMPARE(sheets->currentText(), q("Sheet1"));
        check_chars("sheet chooser", combo_text_room(sheets), sheets, 17);
        QPushButton* run = run_button(w);
        QVERIFY(run);
        QCOMPARE(run->pos(), QPoint(30, 180));
        check_chars("run button", button_text_room(run), run, 26);

        // Nothing is cut off by the window's edges.
        for (QWidget* child : area->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            QVERIFY2(area->rect().contains(child->geometry()), qPrintable(child->objectName()));
        // Japanese text is drawn with a font that has its glyphs.
        QVERIFY(QFontMetrics(area->font()).inFontUcs4(U'実'));
    }

    void reference_dialog_layout() {
        WorkingFolder folder{"a.xlsx"};
        QMainWindow* w = main_window();
        QWidget* d = ui::tool1(w);
        show(d);
        QCOMPARE(d->windowTitle(), q("参照設定"));
        QCOMPARE(d->size(), QSize(500, 130));
        // It is created with the main window as argument, yet must be a window of its own and not
        // a panel inside it.
        QVERIFY(d->isWindow());
        QLabel* l = label(d, q("個人用マクロブック参照先:"));
        QVERIFY(l);
        QCOMPARE(l->pos(), QPoint(5, 10));
        auto* path = d->findChild<QLineEdit*>(QStringLiteral("EditBox5"));
        QVERIFY(path);
        QCOMPARE(path->pos(), QPoint(20, 40));
        // Empty at first although a default path exists; the default is filled in by its button.
        QVERIFY(path->text().isEmpty());
        check_chars("path field", line_edit_text_room(path), path, 75);
        QPushButton* apply = button(d, "適用");
        QPushButton* back = button(d, "デフォルトに戻す");
        QVERIFY(apply && back);
        QCOMPARE(apply->pos(), QPoint(100, 80));
        QCOMPARE(back->pos(), QPoint(250, 80));
        check_chars("apply button", button_text_room(apply), apply, 20);
        check_chars("default button", button_text_room(back), back, 20);
        // Both buttons sit at the same height, 150 px apart, so twenty digits plus padding have to
        // fit into that distance.
        QVERIFY(!apply->geometry().intersects(back->geometry()));
        QVERIFY(d->rect().contains(back->geometry()));
    }

    void selection_dialog_layout() {
        WorkingFolder folder;
        // More files than the ten lines the list shows, so that there is something to scroll.
        for (int i = 0; i < 14; ++i) std::ofstream(folder.dir / ("Book" + std::to_string(i) + ".xlsx")).put('x');
        QMainWindow* w = main_window();
        QWidget* d = ui::tool2(w, program->session);
        show(d);
        QCOMPARE(d->windowTitle(), q("適用設定"));
        QVERIFY(label(d, q("マクロを実行するブック：")));
        auto* lb = d->findChild<QListWidget*>();
        QVERIFY(lb);
        QCOMPARE(lb->selectionMode(), QAbstractItemView::ExtendedSelection);
        QCOMPARE(lb->count(), 14);
        QVERIFY(lb->selectedItems().isEmpty());
        const std::vector<std::string> names = orvalde::list_workbooks();
        // Rows follow list_workbooks(); selection_dialog_sets_the_run_list relies on this when it
        // turns row numbers into names.
        for (int i = 0; i < lb->count(); ++i) QCOMPARE(lb->item(i)->text().toStdString(), names[i]);
        // Whole division counts complete rows, so a partly visible eleventh would still pass.
        QCOMPARE(lb->viewport()->height() / lb->sizeHintForRow(0), 10);
        check_chars("list box", lb->viewport()->width(), lb, 30);

        // The scroll bar beside the list drives it and follows it.
        QScrollBar* bar = nullptr;
        // The search also reaches scroll bars inside the list widget itself, hence the test for a
        // visible, vertical one.
        for (auto* b : d->findChildren<QScrollBar*>())
            if (b->isVisible() && b->orientation() == Qt::Vertical) bar = b;
        QVERIFY(bar);
        QCOMPARE(bar->geometry().top(), lb->geometry().top());
        QCOMPARE(bar->geometry().bottom(), lb->geometry().bottom());
        // The bar counts in rows: 14 workbooks less 10 visible lines leave 4 steps.
        QCOMPARE(bar->maximum(), 4);
        bar->setValue(3);
        // A point just inside the viewport's corner hits the topmost visible row, which is row 3
        // once the bar stands at 3.
        QCOMPARE(lb->indexAt(QPoint(1, 1)).row(), 3);
        lb->scrollToTop();
        QCOMPARE(bar->value(), 0);
        QPushButton* ok = button(d, "OK");
        QVERIFY(ok);
        QVERIFY(ok->geometry().top() > lb->geometry().bottom());
    }

    // Each gesture is paired with the number of completed runs it must cause.
    void run_button_acts_on_left_press_only_data() {
        QTest::addColumn<QString>("gesture");
        QTest::addColumn<int>("runs");
        QTest::newRow("left press") << "press" << 1;
        QTest::newRow("release alone") << "release" << 0;
        QTest::newRow("right click") << "right" << 0;
        QTest::newRow("Space") << "space" << 0;
        QTest::newRow("Return") << "return" << 0;
        // click() emits the button's clicked signal without a mouse event, so 0 shows that the run
        // does not hang on that signal.
        QTest::newRow("click()") << "click" << 0;
        // Press and release together still make one run, so the release must not start a second.
        QTest::newRow("left click") << "click-mouse" << 1;
    }
    void run_button_acts_on_left_press_only() {
        QFETCH(QString, gesture);
        QFETCH(int, runs);
        WorkingFolder folder{"a.xlsx"};
        QMainWindow* w = main_window();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        w->findChild<QLineEdit*>(QStringLiteral("EditBox1"))->setText(q("M1"));
        QPushButton* run = run_button(w);
        // Without focus the button is not reached by Tab. keyClick() delivers its key straight to
        // the widget all the same, so the Space and Return rows test the button's own key
        // handling.
        QCOMPARE(run->focusPolicy(), Qt::NoFocus);
        Console console;
        if (gesture == "press") QTest::mousePress(run, Qt::LeftButton);
        if (gesture == "release") QTest::mouseRelease(run, Qt::LeftButton);
        if (gesture == "right") QTest::mouseClick(run, Qt::RightButton);
        if (gesture == "space") QTest::keyClick(run, Qt::Key_Space);
        if (gesture == "return") QTest::keyClick(run, Qt::Key_Return);
        if (gesture == "click") run->click();
        if (gesture == "click-mouse") QTest::mouseClick(run, Qt::LeftButton);
        // Read with no waiting in between: the run finishes inside the press.
        const std::string out = console.out.str();
        int started = 0;
        // Counts completion messages, stepping one byte past each hit, so a second run would show
        // as 2.
        for (auto p = out.find("マクロの実行が完了しました"); p != std::string::npos;
             p = out.find("マクロの実行が完了しました", p + 1))
            ++started;
        QCOMPARE(started, runs);
        if (gesture == "press") {
            QVERIFY(run->isDown());  // drawn pressed while the button is held
            QTest::mouseRelease(run, Qt::LeftButton);
            QVERIFY(!run->isDown());
        }
    }

    void press_runs_the_fields_over_the_run_list() {
        WorkingFolder folder{"a.xlsx", "b.xlsm"};
        QMainWindow* w = main_window();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        w->findChild<QLineEdit*>(QStringLiteral("EditBox1"))->setText(q("整形"));
        w->findChild<QLineEdit*>(QStringLiteral("EditBox2"))->setText(q("Module1.二番目"));
        w->findChild<QComboBox*>(QStringLiteral("EditBox4"))->setCurrentIndex(1);
        // Start-up put both workbooks on the run list; cut down to one, a.xlsx must not appear
        // among the calls.
        program->session.Apply_files = {"b.xlsm"};
        // Drops the calls of the start-up probe. That probe used instance 1, so the run's own
        // instance is number 2.
        host.calls.clear();
        Console console;
        QTest::mouseClick(run_button(w), Qt::LeftButton);

        // The run opens its target by full, resolved path, while the console line below shows the
        // bare name.
        const std::string target = orvalde::path_to_utf8(fs::canonical("b.xlsm"));
        // init() removed any stored reference, so the run falls back on the default macro book.
        const std::string book = settings::default_macro_book_path();
        // The order is part of the check: macro book before target, sheet selected before the
        // macros, save before close, and the instance ended last. The empty third field produces
        // no run_macro call.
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
        QCOMPARE(ql(host.calls), ql(expected));
        QCOMPARE(console.out.str(), std::string("マクロを実行しています.......\nb.xlsm .......OK\n"
                                                "マクロの実行が完了しました\n"));
        // A run also stores the three fields, the empty one included.
        QCOMPARE(settings::load_macro_names(), (orvalde::MacroNames{"整形", "Module1.二番目", ""}));
    }

    void failing_action_is_reported_and_the_window_stays_usable() {
        WorkingFolder folder{"a.xlsx"};
        QMainWindow* w = main_window();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        w->findChild<QLineEdit*>(QStringLiteral("EditBox1"))->setText(q("M1"));
        // Only the first run_macro call fails, so the second press below goes through on the same
        // window.
        host.fail_at("run_macro", 1, "マクロ「M1」が見つかりません");
        QPushButton* run = run_button(w);
        Console console;
        QTest::mouseClick(run, Qt::LeftButton);
        QCOMPARE(console.err.str(), std::string("マクロ「M1」が見つかりません\n"));
        // Checked right after the press: the failed run has to end its instance itself, not leave
        // it to cleanup().
        QVERIFY(host.live_instances().empty());
        QVERIFY(w->isVisible());
        QTest::mouseClick(run, Qt::LeftButton);
        // Both presses write to the same capture, so only its end belongs to the second run.
        QVERIFY(console.out.str().ends_with("a.xlsx .......OK\nマクロの実行が完了しました\n"));
    }

    void menu_holds_its_entries_in_order() {
        WorkingFolder folder{"a.xlsx"};
        QMainWindow* w = main_window();
        const QList<QAction*> menus = w->menuBar()->actions();
        QCOMPARE(menus.size(), 1);
        QCOMPARE(menus.front()->text(), q("ツール"));
        QMenu* tools = menus.front()->menu();
        QVERIFY(!tools->isTearOffEnabled());
        QStringList entries;
        // A separator is written as "-" to show its place among the entries.
        for (QAction* a : tools->actions()) entries << (a->isSeparator() ? QStringLiteral("-") : a->text());
        QCOMPARE(entries, (QStringList{q("参照設定"), q("適用設定"), q("-"), q("終了")}));

        menu_entry(w, "参照設定")->trigger();
        menu_entry(w, "参照設定")->trigger();
        menu_entry(w, "適用設定")->trigger();
        int references = 0;
        for (QWidget* t : QApplication::topLevelWidgets())
            if (t->isVisible() && t->windowTitle() == q("参照設定")) ++references;
        QCOMPARE(references, 2);  // each entry opens a dialog of its own
        QVERIFY(top_level(q("適用設定")));
    }

    void program_ends_by_exit_or_closing_data() {
        QTest::addColumn<bool>("by_exit");
        QTest::newRow("終了") << true;
        QTest::newRow("window closed") << false;
    }
    void program_ends_by_exit_or_closing() {
        QFETCH(bool, by_exit);
        WorkingFolder folder{"a.xlsx"};
        // Becomes null when the dialog is destroyed, so it can be tested after the program has
        // gone.
        QPointer<QWidget> dialog;
        // ui::mainGUI() returns only when the program ends, so the user's part is queued
        // beforehand and runs inside its event loop. A failed check in here leaves just this
        // lambda; the `stuck` timer then ends the loop.
        QTimer::singleShot(0, [&] {
            auto* w = qobject_cast<QMainWindow*>(top_level(q("Orvalde")));
            QVERIFY(w);
            menu_entry(w, "参照設定")->trigger();
            dialog = top_level(q("参照設定"));
            if (by_exit)
                menu_entry(w, "終了")->trigger();
            else
                w->close();
        });
        QTimer stuck;  // ends a loop that would not end
        stuck.setSingleShot(true);
        // 99 differs from the expected 0, so a program that does not end shows as a failed
        // comparison and not as a hang.
        connect(&stuck, &QTimer::timeout, [] { QApplication::exit(99); });
        stuck.start(5000);
        QCOMPARE(ui::mainGUI(host), 0);
        QVERIFY(dialog.isNull());  // the dialogs go with the program
    }

    void start_up_probes_the_first_workbook_only_data() {
        QTest::addColumn<QStringList>("files");
        // Unsorted on purpose of the check, with a file that is no workbook and an extension in
        // capitals. The test takes the resulting order from list_workbooks() and assumes none
        // itself.
        QTest::newRow("workbooks") << QStringList{"b.xlsx", "notes.txt", "c.XLSX", "a.xls", "d.xlsm"};
        QTest::newRow("no workbook") << QStringList{"notes.txt"};
    }
    void start_up_probes_the_first_workbook_only() {
        QFETCH(QStringList, files);
        WorkingFolder folder;
        for (const QString& f : files) std::ofstream(folder.dir / f.toStdString()).put('x');
        const std::vector<std::string> listed = orvalde::list_workbooks();
        host.sheets[listed.empty() ? "" : listed.front()] = {"集計", "元データ", "Sheet3"};

        QMainWindow* w = main_window();
        // The instance is hidden and its alerts are off before anything is opened. It is started
        // and ended even when the folder holds no workbook.
        std::vector<std::string> expected{"start_instance()", "set_visible(1,false)", "set_display_alerts(1,false)"};
        if (!listed.empty()) {
            expected.push_back("open_workbook(1," + listed.front() + ")");
            expected.push_back("list_sheet_names(" + listed.front() + ")");
            expected.push_back("close_workbook(" + listed.front() + ")");
        }
        expected.push_back("kill_instance(1)");
        QCOMPARE(ql(host.calls), ql(expected));
        // Until the selection dialog changes it, the run list is every listed workbook, though
        // just the first was opened.
        QCOMPARE(ql(program->session.Apply_files), ql(listed));
        auto* sheets = w->findChild<QComboBox*>(QStringLiteral("EditBox4"));
        QStringList entries;
        for (int i = 0; i < sheets->count(); ++i) entries << sheets->itemText(i);
        QCOMPARE(entries, listed.empty() ? QStringList{} : (QStringList{q("集計"), q("元データ"), q("Sheet3")}));
        QCOMPARE(sheets->currentText(), listed.empty() ? QString() : q("集計"));

        if (listed.empty()) {  // a run then processes no workbook
            w->findChild<QLineEdit*>(QStringLiteral("EditBox1"))->setText(q("M1"));
            Console console;
            QTest::mouseClick(run_button(w), Qt::LeftButton);
            QCOMPARE(console.out.str(), std::string("マクロを実行しています.......\nマクロの実行が完了しました\n"));
        }
    }

    void start_up_failure_ends_the_program_data() {
        // Holds the name of the engine call to fail; "settings" is no engine call and makes the
        // test write an unreadable file instead.
        QTest::addColumn<QString>("failing");
        QTest::newRow("engine does not start") << "start_instance";
        QTest::newRow("first workbook does not open") << "open_workbook";
        QTest::newRow("sheets cannot be listed") << "list_sheet_names";
        QTest::newRow("broken macro-names file") << "settings";
    }
    void start_up_failure_ends_the_program() {
        QFETCH(QString, failing);
        WorkingFolder folder{"a.xlsx"};
        if (failing == "settings") {
            // init() has removed the folder, and opening the stream would not create it.
            fs::create_directories(settings::locations().folder);
            std::ofstream(settings::locations().macro_names_file) << "not a workbook";
        } else {
            host.fail_at(failing.toStdString(), 1, "起動に失敗しました: a.xlsx");
        }
        Console console;
        // Start-up fails before an event loop is needed, so no timer has to end this call.
        // cleanup() then checks that the failed start left no instance running.
        QCOMPARE(ui::mainGUI(host), 1);
        QVERIFY(!console.err.str().empty());
        // The scripted message is known word for word; for the broken file it is enough that
        // something was reported.
        if (failing != "settings") QCOMPARE(console.err.str(), std::string("起動に失敗しました: a.xlsx\n"));
        QVERIFY(!top_level(q("Orvalde")));
    }

    void reference_dialog_stores_and_clears_the_reference() {
        WorkingFolder folder{"a.xlsx"};
        QMainWindow* w = main_window();
        QWidget* d = ui::tool1(w);
        show(d);
        auto* path = d->findChild<QLineEdit*>(QStringLiteral("EditBox5"));
        const std::string reference_file = settings::locations().reference_file;

        // No such file is made by the test: the path is stored as typed, whether or not it exists.
        path->setText(q("/ブック/マクロ.ods"));
        Box box;
        // Queued before the press, since the press does not return until the box is closed.
        answer_next_box(box);
        QPushButton* apply = button(d, "適用");
        QTest::mousePress(apply, Qt::LeftButton);
        QVERIFY(box.shown);
        QCOMPARE(box.title, q("info"));
        QCOMPARE(box.text, q("個人用マクロブックの参照先を設定しました."));
        QCOMPARE(box.icon, QMessageBox::Information);
        QCOMPARE(box.buttons, 1);
        QVERIFY(!apply->isDown());  // the release went to the box
        QCOMPARE(settings::resolve_macro_book_path(), std::optional<std::string>("/ブック/マクロ.ods"));

        // The default button, with and without a reference file.
        for (int pass = 0; pass < 2; ++pass) {
            path->setText(q("something else"));
            // Cleared so that the previous box cannot satisfy the checks of this pass.
            box = {};
            answer_next_box(box);
            QTest::mousePress(button(d, "デフォルトに戻す"), Qt::LeftButton);
            QCOMPARE(box.text, q("個人用マクロブックの参照先をデフォルトに戻しました."));
            QCOMPARE(box.icon, QMessageBox::Information);
            QCOMPARE(path->text().toStdString(), settings::default_macro_book_path());
            // The first pass deletes the file that apply wrote; the second finds none and must
            // still show the same box and path.
            QVERIFY(!fs::exists(reference_file));
        }
        QVERIFY(d->isVisible());

        // The field's default path can be stored explicitly; a new dialog starts empty.
        box = {};
        answer_next_box(box);
        QTest::mousePress(apply, Qt::LeftButton);
        QCOMPARE(settings::resolve_macro_book_path(), settings::default_macro_book_path());
        // The resolved path is the same with or without the file, so its existence is what tells a
        // stored default from the fallback.
        QVERIFY(fs::exists(reference_file));
        QWidget* again = ui::tool1(w);
        QVERIFY(again->findChild<QLineEdit*>(QStringLiteral("EditBox5"))->text().isEmpty());
    }

    void reference_dialog_failure_shows_no_box() {
        WorkingFolder folder{"a.xlsx"};
        QMainWindow* w = main_window();
        QWidget* d = ui::tool1(w);
        show(d);
        // A file where the settings folder should be: it cannot be created.
        const std::string settings_folder = settings::locations().folder;
        // init() left the path free, so an ordinary file can take the folder's place.
        std::ofstream(settings_folder).put('x');
        Box box;
        // Queued although no box is expected: one that did come would be recorded and closed
        // instead of blocking the test.
        answer_next_box(box);
        Console console;
        QTest::mouseClick(button(d, "適用"), Qt::LeftButton);
        // No modal loop ran, so the queued answer gets its turn here, before `box` goes out of
        // scope.
        QTest::qWait(10);
        QVERIFY(!box.shown);
        QVERIFY(console.err.str().find(settings_folder) != std::string::npos);
        QVERIFY(d->isVisible());
        fs::remove(settings_folder);
    }

    void selection_dialog_sets_the_run_list() {
        WorkingFolder folder{"b.xlsx", "a.xlsx", "c.xlsm", "d.xls", "e.xlsx"};
        QMainWindow* w = main_window();
        QWidget* d = ui::tool2(w, program->session);
        show(d);
        auto* lb = d->findChild<QListWidget*>();
        QPushButton* ok = button(d, "OK");
        const std::vector<std::string> names = orvalde::list_workbooks();
        // Items are drawn in the viewport and visualItemRect() is in its coordinates, so the click
        // is sent there and not to the list widget.
        auto click = [lb](int row, Qt::KeyboardModifiers mods = {}) {
            QTest::mouseClick(lb->viewport(), Qt::LeftButton, mods, lb->visualItemRect(lb->item(row)).center());
        };
        auto echo = [&names](std::initializer_list<int> rows) {
            std::string s = "マクロを実行するブック：\n";
            for (int r : rows) s += names[r] + "\n";
            return s;
        };
        auto list = [&names](std::initializer_list<int> rows) {
            std::vector<std::string> v;
            for (int r : rows) v.push_back(names[r]);
            return v;
        };

        // A plain click selects row 3 alone; Ctrl then adds row 1.
        click(3);
        click(1, Qt::ControlModifier);
        {
            Console console;
            QTest::mouseClick(ok, Qt::LeftButton);
            QCOMPARE(ql(program->session.Apply_files), ql(list({1, 3})));  // list order, not click order
            QCOMPARE(console.out.str(), echo({1, 3}));
        }
        // Row 1 was clicked last, so Shift selects rows 1 to 4; Ctrl on row 2 takes it out again,
        // leaving 1, 3 and 4.
        click(4, Qt::ShiftModifier);  // range from the last clicked line
        click(2, Qt::ControlModifier);
        {
            Console console;
            // The second click also shows that OK leaves the dialog open.
            QTest::mouseClick(ok, Qt::LeftButton);
            QTest::mouseClick(ok, Qt::LeftButton);
            QCOMPARE(ql(program->session.Apply_files), ql(list({1, 3, 4})));  // twice the same list, not doubled
            QCOMPARE(console.out.str(), echo({1, 3, 4}) + echo({1, 3, 4}));
        }
        click(0);
        QCOMPARE(lb->selectedItems().size(), 1);

        // A new dialog lists a workbook added since and selects nothing.
        std::ofstream(folder.dir / "f.xlsx").put('x');
        // The open dialog keeps the list it was made with.
        QCOMPARE(lb->count(), 5);
        QWidget* fresh = ui::tool2(w, program->session);
        show(fresh);
        QCOMPARE(fresh->findChild<QListWidget*>()->count(), 6);
        Console console;
        QTest::mouseClick(button(fresh, "OK"), Qt::LeftButton);
        // OK with nothing selected empties the run list; it does not keep the former one.
        QVERIFY(program->session.Apply_files.empty());
        QCOMPARE(console.out.str(), std::string("マクロを実行するブック：\n"));
    }

    void qt_texts_are_japanese() {
        // translate() returns the source text when no translation is loaded, so any difference
        // shows that main()'s install_japanese_ui() took effect.
        QVERIFY(QCoreApplication::translate("QLineEdit", "&Undo") != QStringLiteral("&Undo"));
    }
};

int main(int argc, char* argv[]) {
    // Settings go to a folder of the test's own, never the user's.
    TempDir config("orvalde-ui-config");
    // Set before the application and the first settings lookup; the last argument replaces a value
    // already in the environment.
    setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    QApplication app(argc, argv);
    // Installed before the tests create any window.
    ui::install_japanese_ui(app);
    UiTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "ui_test.moc"
