// The program's windows: start-up, the main window with its menu, the
// macro-book reference dialog and the workbook selection dialog. Each window
// is built by one procedure; its actions are lambdas that reach its widgets.
#pragma once

#include "excel/excel_host.hpp"
#include "ui/session.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QApplication;
class QComboBox;
class QLineEdit;
class QMainWindow;
class QPushButton;
class QWidget;

namespace orvalde::ui {

// Qt's own texts (context menus, standard buttons) in Japanese, and a font
// with Japanese glyphs for every window whatever the locale.
void install_japanese_ui(QApplication& app);

// Runs an action started from a window. A failure is written to the error
// stream and the window stays usable: no exception ever reaches Qt.
void guarded(const std::function<void()>& action) noexcept;

// The main window with its menu, given the sheet names of the probe. Reads
// the stored macro names to prefill the fields.
std::unique_ptr<QMainWindow> make_main_window(Session& session, const std::vector<std::string>& sheet_names);

// The program once started: the session and the main window that uses it.
struct Program {
    ~Program();
    Session session;
    std::unique_ptr<QMainWindow> window;  // not yet shown; goes before the session
};

// Start-up: the probe of the working folder, then the main window.
std::unique_ptr<Program> start_up(ExcelHost& host);

// The whole program after QApplication exists: start-up, then the event loop
// until the main window is closed or Exit is chosen. A start-up failure is
// written to the error stream and gives a non-zero status.
int mainGUI(ExcelHost& host);

// The macro-book reference dialog and the workbook selection dialog, as new
// windows owned by `owner`; they close with it.
QWidget* tool1(QWidget* owner);
QWidget* tool2(QWidget* owner, Session& session);

// Ends the program with success status.
void Exit();

// Widths given in characters: room for `chars` digits of the widget's font,
// plus the frame the style draws around the text.
int width_for_chars(const QLineEdit* edit, int chars);
int width_for_chars(const QComboBox* combo, int chars);
int width_for_chars(const QPushButton* button, int chars);

}  // namespace orvalde::ui
