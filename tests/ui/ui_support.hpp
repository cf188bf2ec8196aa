// What the window tests share: the program started on the scripted engine in
// a working folder of the test's own, the console captured, message boxes
// answered through the program's seam, widgets found by their text, and
// widths measured in characters. Each window's tests are a program of their
// own (ORVALDE_UI_TEST_MAIN), on the offscreen platform.
#pragma once

#include "tests/support/scripted_host.hpp"
#include "tests/support/console.hpp"
#include "app/startup.hpp"

#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QMainWindow;
class QPushButton;
class QWidget;

namespace orvalde::testing {

QString qstr(const char* utf8);
// Lists compared as QStringList, which QCOMPARE shows element by element.
QStringList string_list(const std::vector<std::string>& strings);

// The program as the tests drive it: the scripted engine and, once started,
// the session and main window of app::start_up.
struct ProgramUnderTest {
    ScriptedHost host;
    std::unique_ptr<app::Program> program;

    // Before a test: a fresh scripted engine and no settings files.
    void begin();
    // Start-up in the working folder, and the main window shown with its
    // sheet chooser filled.
    QMainWindow* start();
    app::Session& session() { return program->session; }
    // After a test: every window closed and the program ended.
    void end();
};

// What a message box showed.
struct BoxShown {
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int buttons = 0;
};

// Answers the next message box as a user would: the press that opened it is
// released over the box, then its first button is taken. What the box showed
// is kept; a box that never came leaves nothing pending once out of scope.
class BoxAnswer {
public:
    BoxAnswer();
    ~BoxAnswer();
    BoxAnswer(const BoxAnswer&) = delete;
    BoxAnswer& operator=(const BoxAnswer&) = delete;

    // The box it answered, or none.
    const std::optional<BoxShown>& shown() const { return *shown_; }

private:
    std::shared_ptr<std::optional<BoxShown>> shown_ = std::make_shared<std::optional<BoxShown>>();
};

QWidget* top_level(const QString& title);
QPushButton* button(QWidget* window, const char* text);
QLabel* label(QWidget* window, const QString& text);
QAction* menu_entry(QMainWindow* window, const char* text);
QLineEdit* line_edit(QWidget* window, const char* object_name);
QComboBox* sheet_chooser(QMainWindow* window);

// Shows a window and waits until it is on the screen (a failed check when not).
void show_window(QWidget* window);

// Waits, processing events, until the main window's run has ended and its
// controls are back (a failed check after `timeout_ms`).
void wait_for_run(QMainWindow* window, int timeout_ms = 10000);
// The run's progress window, while it is shown.
QWidget* progress_window();
// Delivers every event queued so far (posted calls, timers due): what a
// press, a menu entry or a run's end set going has then happened, or never
// will.
void deliver_queued_events();

// Checks that `room` holds `chars` digits of the widget's font and not one
// more; a failure names `what`.
void check_chars(const char* what, int room, const QWidget* widget, int chars);
int combo_text_room(QComboBox* combo);
int button_text_room(QPushButton* button);
int line_edit_text_room(QLineEdit* edit);

// The body of each window test program: settings in a folder of their own,
// never the user's, Qt set up as the program sets it up, then the slots of
// the object `make_tests` makes.
int run_ui_tests(int argc, char* argv[], const std::function<std::unique_ptr<QObject>()>& make_tests);

}  // namespace orvalde::testing

#define ORVALDE_UI_TEST_MAIN(Tests)                                                                  \
    int main(int argc, char* argv[]) {                                                               \
        return orvalde::testing::run_ui_tests(argc, argv, [] { return std::make_unique<Tests>(); }); \
    }
