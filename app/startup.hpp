// The program's start-up: the main window with its run driver, the sheets of
// the working folder's first workbook, the spare engines; then the event
// loop.
#pragma once

#include "app/session.hpp"
#include "ui/console_window.hpp"
#include "ui/main_window.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvalde::app {

class MacroLister;
class SheetProbe;

// The program once started: the session and the main window that uses it.
struct Program {
    ~Program();
    Session session;
    // The console's lines (ツール → コンソール); goes after the window, whose
    // runs write to the console until they have ended.
    std::unique_ptr<ui::ConsoleWindow> console;
    std::unique_ptr<ui::MainWindow> window;  // not yet shown; goes before the session
    // The engine reading the first workbook's sheets, while it does; goes
    // before the window.
    std::unique_ptr<SheetProbe> probe;
    // Whether the macro fields offer the macro book's macros.
    bool with_macro_list = false;
    // The listings of the macros under way (an earlier one may still end
    // after 参照設定 asked for another); only the latest one's is shown.
    std::vector<std::unique_ptr<MacroLister>> listers;
    int latest_listing = 0;
};

// The main window over the session: its 実行 runs through a RunDriver (its
// child), オプション prepares the spare engines anew. `session` must outlive it.
std::unique_ptr<ui::MainWindow> make_main_window(Session& session,
                                                 const std::optional<std::vector<std::string>>& sheet_names);

// Start-up: lists the working folder and makes the main window at once,
// with the folder at its foot and the recent folders in its menu (see
// open_working_folder). The
// sheets of its first workbook are read from the file for xlsx and xlsm (no
// engine starts); otherwise the window comes with its sheet chooser and 実行
// disabled, and an engine reads them on a thread of its own (made with
// `run_host` there when it is set, else `host`); they are filled in on the
// windows' thread. When that fails, the message goes to the error stream and
// a message box, and the event loop ends with status 1. Runs make their
// engine with `run_host` when it is set, from a spare started ahead (see
// SpareEngine), else use `host`. Throws when the window's stored names fail.
// With `own_console` false (the program's lines reach no terminal), a line
// on the error stream shows the console window. With `with_macro_list` (and
// `run_host`), the macro fields offer the macro book's macros, listed in the
// spare engine's instance once it has started (see MacroLister), and again
// after 参照設定 stores another macro book; where the engine refuses them,
// the window says why once.
std::unique_ptr<Program> start_up(ExcelHost& host, HostFactory run_host = {}, bool own_console = true,
                                  bool with_macro_list = false);

// ツール → フォルダーを開く… or a recent folder: the program works on `folder`
// (UTF-8; it becomes the current directory) from now on. The run list and
// the sheets follow it as at start-up; the folder heads the recent ones. A
// folder that cannot be opened is said on the error stream and in a message
// box, and nothing changes. Not while a run or a probe goes on.
void open_working_folder(Program& program, const std::string& folder);

// The whole program after QApplication exists: start-up, then the event loop
// (the console's lines shown beside the window when the program has no
// console of its own)
// until the main window is closed, Exit is chosen or the system asks the
// program to end (see on_termination_request); a run still going is then
// aborted and its engine ended, and the spare engine too, before this
// returns. A start-up failure is written to the error stream and gives a
// non-zero status.
int mainGUI(ExcelHost& host, HostFactory run_host = {}, bool with_macro_list = false);

}  // namespace orvalde::app
