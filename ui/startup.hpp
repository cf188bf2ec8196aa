// The program's start-up and exit: the application's look, start-up (the
// main window, the sheets of the working folder's first workbook), the
// event loop, Exit.
#pragma once

#include "ui/session.hpp"

#include <memory>

class QApplication;
class QMainWindow;

namespace orvalde::ui {

// Qt's own texts (context menus, standard buttons) in Japanese, and a font
// with Japanese glyphs for every window whatever the locale.
void install_japanese_ui(QApplication& app);

class SheetProbe;

// The program once started: the session and the main window that uses it.
struct Program {
    ~Program();
    Session session;
    std::unique_ptr<QMainWindow> window;  // not yet shown; goes before the session
    // The engine reading the first workbook's sheets, while it does; goes
    // before the window.
    std::unique_ptr<SheetProbe> probe;
};

// Start-up: lists the working folder and makes the main window at once. The
// sheets of its first workbook are read from the file for xlsx and xlsm (no
// engine starts); otherwise the window comes with its sheet chooser and 実行
// disabled, and an engine reads them on a thread of its own (made with
// `run_host` there when it is set, else `host`); they are filled in on the
// windows' thread. When that fails, the message goes to the error stream and
// a message box, and the event loop ends with status 1. Runs make their
// engine with `run_host` when it is set, from a spare started ahead (see
// SpareEngine), else use `host`. Throws when the window's stored names fail.
std::unique_ptr<Program> start_up(ExcelHost& host, HostFactory run_host = {});

// The whole program after QApplication exists: start-up, then the event loop
// until the main window is closed, Exit is chosen or the system asks the
// program to end (see on_termination_request); a run still going is then
// aborted and its engine ended, and the spare engine too, before this
// returns. A start-up failure is written to the error stream and gives a
// non-zero status.
int mainGUI(ExcelHost& host, HostFactory run_host = {});

// Ends the program with success status.
void Exit();

}  // namespace orvalde::ui
