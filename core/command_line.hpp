// The program's command line: `orvalde run …` runs the macros over a folder
// or a list of workbooks without a window; no arguments, or a folder, start
// the window.
#pragma once

#include "core/run_request.hpp"
#include "core/run_control.hpp"
#include "core/run_error.hpp"
#include "excel/excel_host.hpp"
#include "text/macro_names.hpp"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvalde {

// Bad usage: the message says what is wrong; the exit status is 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Every `count`-th workbook of the sorted listing, from the `index`-th (0-based).
struct Shard {
    std::size_t index = 0;
    std::size_t count = 1;
};

struct CommandLine {
    enum class Action { window, run, undo, runs, macros, help };
    Action action = Action::window;
    MacroNames names;
    std::string sheet_name;                          // "": each workbook's active sheet
    std::size_t engines = 1;                         // 1 unless --engines says more
    bool keep_going = false;                         // on with --keep-going, else the options file's
    bool all_or_nothing = false;                     // on with --all-or-nothing
    bool dry_run = false;                            // on with --dry-run: a trial on copies
    std::optional<std::chrono::seconds> time_limit;  // else the options file's; zero: none
    std::optional<Shard> shard;
    // run: one folder, or workbook files; undo, window: at most one folder;
    // none: the current folder
    std::vector<std::string> paths;
};

// `args` without the program's name. Throws UsageError.
CommandLine parse_command_line(const std::vector<std::string>& args);

// The usage text, in Japanese and in English.
std::string help_text();

// The workbooks of `shard` in `listing`, in listing order.
std::vector<std::string> shard_of(const std::vector<std::string>& listing, Shard shard);

// What a command-line run works on: the working folder and the run list
// relative to it. One folder: its workbooks, sorted by name; files: as given,
// relative to `current_folder`. The shard is taken from that list. With
// `any_case`, files with the extensions in another case (BOOK.XLSX) count as
// workbooks; without, a folder's are left out and named. Throws UsageError
// for a path that is neither, or a folder mixed with files.
struct RunTargets {
    std::filesystem::path working_folder;
    std::vector<std::string> run_list;
    std::vector<std::string> other_case;  // left out of the folder's listing
};
RunTargets command_targets(const CommandLine& line, const std::filesystem::path& current_folder, bool any_case = false);

// The run of `orvalde run`: as the window's, with the line's flags over
// `options` (the options file's); the engines beyond the first are made with
// options.engine_factory, at most max_engines() of them (said on `err`); a
// folder is listed with options.any_case_extensions. Shards of one folder run side by side, so
// each takes a folder lock of its own. With `progress_bar` a one-line bar is
// kept on `err`. Returns the exit status: 0 when every workbook is OK, 1 when
// the run failed or stopped or a workbook failed, 2 on bad usage.
int run_command(const CommandLine& line, const std::filesystem::path& current_folder, ExcelHost& host,
                RunControl& control, const RunSettings& settings, RunOptions options, std::ostream& out,
                std::ostream& err, bool progress_bar);

}  // namespace orvalde
