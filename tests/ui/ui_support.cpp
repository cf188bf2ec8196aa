/*
 * Drives the program's windows for the UI tests and measures the room their widgets leave for
 * text. A test program enters through run_ui_tests, which prepares settings folder and application
 * before the test object exists; each test then goes through begin, start and end of
 * ProgramUnderTest. The finders search live widgets by text, title or object name and give null
 * when nothing matches, so a caller checks the result or relies on the widget being there.
 */
#include "tests/ui/ui_support.hpp"

#include "settings/settings.hpp"
#include "tests/support/temp_dir.hpp"
#include "ui/message_box.hpp"
#include "app/run_driver.hpp"
#include "ui/japanese_ui.hpp"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStyleOption>
#include <QtTest>

#include <cstdlib>
#include <filesystem>
#include <iostream>

namespace orvalde::testing {

QString qstr(const char* utf8) { return QString::fromUtf8(utf8); }

QStringList string_list(const std::vector<std::string>& strings) {
    QStringList out;
    for (const auto& s : strings) out << QString::fromStdString(s);
    return out;
}

QMainWindow* ProgramUnderTest::start() {
    program = app::start_up(host);
    program->window->show();
    // An engine's look at the first workbook goes on in the background.
    if (!QTest::qWaitFor([this] { return sheet_chooser(program->window.get())->isEnabled(); }, 10000))
        QTest::qFail("the sheet chooser was not filled", __FILE__, __LINE__);
    return program->window.get();
}

void ProgramUnderTest::begin() {
    host.reset();
    std::filesystem::remove_all(settings::locations().folder);
}

void ProgramUnderTest::end() {
    // Closing comes before the reset, while the program's windows still exist to handle it.
    for (QWidget* window : QApplication::topLevelWidgets()) window->close();
    program.reset();
}

BoxAnswer::BoxAnswer() {
    // The handler holds its own share of the result, not a pointer to this object, so the storage
    // lives as long as either of them.
    ui::answer_next_box([shown = shown_](QMessageBox& box) {
        *shown = BoxShown{box.windowTitle(), box.text(), box.icon(), static_cast<int>(box.buttons().size())};
        QTest::mouseRelease(&box, Qt::LeftButton);
    });
}

BoxAnswer::~BoxAnswer() { ui::answer_next_box(nullptr); }

QWidget* top_level(const QString& title) {
    // Hidden windows are skipped: one that was closed but not yet destroyed does not count as
    // found.
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->isVisible() && window->windowTitle() == title) return window;
    return nullptr;
}

QPushButton* button(QWidget* window, const char* text) {
    for (auto* b : window->findChildren<QPushButton*>())
        if (b->text() == qstr(text)) return b;
    return nullptr;
}

QLabel* label(QWidget* window, const QString& text) {
    for (auto* l : window->findChildren<QLabel*>())
        if (l->text() == text) return l;
    return nullptr;
}

QAction* menu_entry(QMainWindow* window, const char* text) {
    // Looks in the first menu of the bar alone, which must exist; entries of submenus are not
    // reached.
    for (QAction* entry : window->menuBar()->actions().front()->menu()->actions())
        if (entry->text() == qstr(text)) return entry;
    return nullptr;
}

QLineEdit* line_edit(QWidget* window, const char* object_name) {
    return window->findChild<QLineEdit*>(QString::fromLatin1(object_name));
}

QComboBox* sheet_chooser(QMainWindow* window) { return window->findChild<QComboBox*>(QStringLiteral("EditBox4")); }

void show_window(QWidget* window) {
    window->show();
    // A failed check returns from this helper only; the calling test runs on with the failure
    // recorded.
    QVERIFY(QTest::qWaitForWindowExposed(window));
}

void deliver_queued_events() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

void wait_for_run(QMainWindow* window, int timeout_ms) {
    app::RunDriver* driver = app::run_driver(window);
    QVERIFY(driver);
    QTRY_VERIFY_WITH_TIMEOUT(!driver->running(), timeout_ms);
}

QWidget* progress_window() {
    for (const char* title : {"実行中", "実行結果"})
        if (QWidget* window = top_level(qstr(title))) return window;
    return nullptr;
}

void check_chars(const char* what, int room, const QWidget* widget, int chars) {
    const int digit = widget->fontMetrics().horizontalAdvance(QLatin1Char('0'));
    // With digits 8 px wide and chars = 10, a room of 79 to 87 px passes; 78 is too narrow and 88
    // would hold an eleventh digit.
    QVERIFY2(
        room >= chars * digit - 1 && room < (chars + 1) * digit,  // 1 px of rounding
        qPrintable(QStringLiteral("%1: %2 px for %3 characters of %4 px").arg(what).arg(room).arg(chars).arg(digit)));
}

int combo_text_room(QComboBox* combo) {
    QStyleOptionComboBox option;
    option.initFrom(combo);
    option.editable = false;
    option.frame = true;
    return combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo).width();
}

// The button's width less what the style adds around a long text.
int button_text_room(QPushButton* button) {
    QPushButton probe(QString(40, QLatin1Char('0')));
    probe.setFont(button->font());
    // If the probe's hint is 340 px and its 40 digits take 320, the style adds 20, so a button 100
    // px wide has 80 left for text.
    return button->width() - (probe.sizeHint().width() - probe.fontMetrics().horizontalAdvance(probe.text()));
}

int line_edit_text_room(QLineEdit* edit) {
    QStyleOptionFrame option;
    option.initFrom(edit);
    // initFrom fills in only what all widgets share, so the frame width has to be asked of the
    // style.
    option.lineWidth = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit);
    return edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit).width() - 4;
}

int run_ui_tests(int argc, char* argv[], const std::function<std::unique_ptr<QObject>()>& make_tests) {
    TempDir config("orvalde-ui-config");
    // Set before the application and the tests exist, replacing an inherited value, since begin
    // deletes the whole settings folder.
    setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    QApplication app(argc, argv);
    ui::install_japanese_ui(app);
    // Made after the application, which widgets need, and destroyed before it, as locals go in
    // reverse order; the temporary folder goes last.
    const std::unique_ptr<QObject> tests = make_tests();
    return QTest::qExec(tests.get(), argc, argv);
}

}  // namespace orvalde::testing
