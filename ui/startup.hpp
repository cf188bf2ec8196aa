// The program's start-up and exit: the application's look, start-up (the
// probe of the working folder, then the main window), the event loop, Exit.
#pragma once

#include "ui/session.hpp"

#include <memory>

class QApplication;
class QMainWindow;

namespace orvalde::ui {

// Qt's own texts (context menus, standard buttons) in Japanese, and a font
// with Japanese glyphs for every window whatever the locale.
void install_japanese_ui(QApplication& app);

// The program once started: the session and the main window that uses it.
struct Program {
    ~Program();
    Session session;
    std::unique_ptr<QMainWindow> window;  // not yet shown; goes before the session
};

// Start-up: the sheets of the working folder's first workbook, read from the
// file for xlsx and xlsm (no engine starts), else by the probe with `host`;
// then the main window; runs make their engine with `run_host` when it is set, else use
// `host`. Throws when the probe or the window's stored names fail.
std::unique_ptr<Program> start_up(ExcelHost& host, HostFactory run_host = {});

// The whole program after QApplication exists: start-up, then the event loop
// until the main window is closed, Exit is chosen or the system asks the
// program to end (see on_termination_request); a run still going is then
// aborted and its engine ended before this returns. A start-up failure is
// written to the error stream and gives a non-zero status.
int mainGUI(ExcelHost& host, HostFactory run_host = {});

// Ends the program with success status.
void Exit();

}  // namespace orvalde::ui
