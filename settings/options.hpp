// The run's options, kept in a file of their own in the settings folder, and
// the folders a run keeps there: its logs and its folder locks.
#pragma once

#include "settings/settings_error.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace orvalde::settings {

struct StoredOptions {
    // Go on with the next workbook when one fails.
    bool keep_going = false;
    // How long one workbook's steps may take before the engine is ended.
    std::chrono::seconds time_limit{600};
    // The backups that make runs undoable: the newest runs that keep theirs,
    // and the space all of them may take (older runs go first beyond it).
    std::size_t backup_runs = 5;
    std::uintmax_t backup_bytes = std::uintmax_t{2} << 30;
    // How many engines share a run's workbooks.
    std::size_t engines = 1;
    // Compare every workbook's cells before and after its macros and write
    // the run's change report.
    bool change_report = true;
    // When a workbook fails or the run is stopped, put back every workbook
    // the run saved.
    bool all_or_nothing = false;
    // The most cells of one workbook the report compares; sheets beyond it
    // are not compared, so that a big workbook costs the run no more.
    std::size_t cells_compared = 30'000;
    // Files whose extension is one of the three in another case (BOOK.XLSX)
    // count as workbooks of the folder.
    bool any_case_extensions = false;
    friend bool operator==(const StoredOptions&, const StoredOptions&) = default;
};

// A yes-or-no of the options file (1 or 0, TRUE or FALSE): its cell and
// what it is (for messages).
struct FlagOption {
    const char* cell;
    const char* what;  // Japanese, as the messages name it
};

// A number of the options file: its cell, what it is (for messages), and the
// values it may take, in the file's unit. The file's reader and the options
// dialog both take their bounds from here.
struct NumberOption {
    const char* cell;
    const char* what;  // Japanese, as the messages name it
    double low;        // the least value, or, with low_excluded, the bound above which values lie
    bool low_excluded;
    double high;
    bool whole;           // whole numbers only
    double dialog_least;  // with low_excluded: the least value the options dialog offers
    const char* hint;     // what to type instead, for the message
};

namespace stored_option {
inline constexpr FlagOption keep_going{.cell = "A1", .what = "失敗しても続ける"};
inline constexpr FlagOption change_report{.cell = "A6", .what = "変更の一覧"};
inline constexpr FlagOption all_or_nothing{.cell = "A7", .what = "失敗したら保存したブックをすべて元に戻す"};
inline constexpr FlagOption any_case_extensions{.cell = "A9", .what = "拡張子が大文字のファイルも対象にする"};
inline constexpr NumberOption time_limit_minutes{.cell = "A2",
                                                 .what = "制限時間、分",
                                                 .low = 0,
                                                 .low_excluded = true,
                                                 .high = 7 * 24 * 60,
                                                 .whole = false,
                                                 .dialog_least = 1,
                                                 .hint = "0 より大きい分数を入れてください。"};
inline constexpr NumberOption backup_runs{.cell = "A3",
                                          .what = "バックアップを残す実行の数",
                                          .low = 1,
                                          .low_excluded = false,
                                          .high = 1000,
                                          .whole = true,
                                          .dialog_least = 1,
                                          .hint = "1 以上の整数を入れてください。"};
inline constexpr NumberOption backup_gigabytes{.cell = "A4",
                                               .what = "バックアップの上限、GB",
                                               .low = 0,
                                               .low_excluded = true,
                                               .high = 1024 * 1024,
                                               .whole = false,
                                               .dialog_least = 0.1,
                                               .hint = "0 より大きい数を入れてください。"};
// At most the processor cores, which the run and the dialog apply.
inline constexpr NumberOption engines{.cell = "A5",
                                      .what = "エンジンの数",
                                      .low = 1,
                                      .low_excluded = false,
                                      .high = 1e9,
                                      .whole = true,
                                      .dialog_least = 1,
                                      .hint = "1 以上の整数を入れてください。"};
inline constexpr NumberOption cells_compared{.cell = "A8",
                                             .what = "比べるセルの上限",
                                             .low = 1,
                                             .low_excluded = false,
                                             .high = 1e9,
                                             .whole = true,
                                             .dialog_least = 1,
                                             .hint = "1 以上の整数を入れてください。"};
}  // namespace stored_option

// Options.xlsx in the settings folder: A1 keep going (1 or 0, TRUE or FALSE),
// A2 the time limit in minutes (a number above 0, fractions allowed), A3 the
// runs whose backups are kept (a whole number from 1), A4 the space of the
// backups in GB of 1024³ bytes (a number above 0, fractions allowed), A5 the
// number of engines (a whole number from 1), A6 the change report (1 or 0,
// TRUE or FALSE; on when empty), A7 all or nothing (1 or 0, TRUE or FALSE;
// off when empty), A8 the cells the report compares per workbook (a whole
// number from 1), A9 files with the extension in upper case (1 or 0, TRUE
// or FALSE; off when empty). A missing file or an empty cell
// gives the default. Throws SettingsError naming the file and the cell when a
// value cannot be read.
std::string options_file();
StoredOptions load_run_options();
void save_run_options(const StoredOptions& options);
// The option of upper-case extensions, for listing a folder; off when the
// file cannot be read (a run then says why).
bool load_any_case_extensions() noexcept;

// <data folder>/logs: one log file per run (see data_folder).
std::string logs_folder();
// <data folder>/locks: the lock files of the working folders with a run.
std::string locks_folder();

}  // namespace orvalde::settings
