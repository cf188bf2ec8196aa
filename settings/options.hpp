// The run's options, kept in a file of their own in the settings folder, and
// the folders a run keeps there: its logs and its folder locks.
#pragma once

#include "settings/settings_error.hpp"
#include "text/compare_bound.hpp"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <type_traits>

namespace orvalde::settings {

// How an option of the options file is written there and shown in the
// options dialog.
enum class OptionKind {
    flag,      // 1 or 0, TRUE or FALSE (any case); a check box
    whole,     // a whole number; a spin box
    fraction,  // a number, fractions allowed; a spin box with decimals
};

// An option of the options file, described once: the file's reader and
// writer and the options dialog take everything from here. Values are in the
// file's unit (minutes, GB); a flag's are 1 and 0.
struct OptionDescriptor {
    const char* name;  // the object name of the dialog's widget
    const char* cell;
    OptionKind kind;
    double fallback;    // the value without the file or with its cell empty
    const char* what;   // Japanese, as the messages name it
    const char* label;  // Japanese, in the options dialog
    // Numbers: the least value, or, with low_excluded, the bound above which
    // values lie; the most; what to type instead, for the message.
    double low = 0;
    bool low_excluded = false;
    double high = 1;
    const char* hint = "1 か 0 を入れてください。";
    double stored_unit = 1;      // the stored value's units in one of the file's (seconds in a minute)
    double dialog_least = 0;     // with low_excluded: the least value the dialog offers
    int decimals = 0;            // fraction: the decimals the dialog shows
    int step = 1;                // whole: the dialog's step
    bool at_most_cores = false;  // the run and the dialog apply it
    const char* note = nullptr;  // shown under it in the dialog
    const OptionDescriptor* enabled_by = nullptr;  // a flag the dialog enables it with
};

namespace stored_option {
inline constexpr OptionDescriptor keep_going{.name = "keep_going",
                                             .cell = "A1",
                                             .kind = OptionKind::flag,
                                             .fallback = 0,
                                             .what = "失敗しても続ける",
                                             .label = "失敗したブックがあっても、次のブックに進む"};
inline constexpr OptionDescriptor time_limit{.name = "time_limit",
                                             .cell = "A2",
                                             .kind = OptionKind::fraction,
                                             .fallback = 10,
                                             .what = "制限時間、分",
                                             .label = "1 ブックの制限時間（分）：",
                                             .low = 0,
                                             .low_excluded = true,
                                             .high = 7 * 24 * 60,
                                             .hint = "0 より大きい分数を入れてください。",
                                             .stored_unit = 60,
                                             .dialog_least = 1,
                                             // Any whole number of seconds shows exactly enough to come back.
                                             .decimals = 2};
inline constexpr OptionDescriptor backup_runs{.name = "backup_runs",
                                              .cell = "A3",
                                              .kind = OptionKind::whole,
                                              .fallback = 5,
                                              .what = "バックアップを残す実行の数",
                                              .label = "バックアップを残す実行の数：",
                                              .low = 1,
                                              .high = 1000,
                                              .hint = "1 以上の整数を入れてください。"};
inline constexpr OptionDescriptor backup_gigabytes{.name = "backup_gigabytes",
                                                   .cell = "A4",
                                                   .kind = OptionKind::fraction,
                                                   .fallback = 2,
                                                   .what = "バックアップの上限、GB",
                                                   .label = "バックアップの上限（GB）：",
                                                   .low = 0,
                                                   .low_excluded = true,
                                                   .high = 1024 * 1024,
                                                   .hint = "0 より大きい数を入れてください。",
                                                   .stored_unit = 1024.0 * 1024.0 * 1024.0,
                                                   .dialog_least = 0.1,
                                                   .decimals = 1};
inline constexpr OptionDescriptor engines{
    .name = "engines",
    .cell = "A5",
    .kind = OptionKind::whole,
    .fallback = 1,
    .what = "エンジンの数",
    .label = "エンジンの数：",
    .low = 1,
    .high = 1e9,
    .hint = "1 以上の整数を入れてください。",
    .at_most_cores = true,
    .note =
        "エンジンが 2 つ以上のときは、ブックが並行して処理されます。ブックの順番に依存するマクロや、"
        "共通のファイルに書き込むマクロは、エンジン 1 つで実行してください。"};
inline constexpr OptionDescriptor change_report{.name = "change_report",
                                                .cell = "A6",
                                                .kind = OptionKind::flag,
                                                .fallback = 1,
                                                .what = "変更の一覧",
                                                .label = "変更の一覧を作る（マクロの前と後でブックのセルを比べます）"};
// The most cells of one workbook the report compares; sheets beyond it are
// not compared.
inline constexpr OptionDescriptor cells_compared{
    .name = "cells_compared",
    .cell = "A8",
    .kind = OptionKind::whole,
    .fallback = static_cast<double>(kCompareCellBound),
    .what = "比べるセルの上限",
    .label = "比べるセルの上限（1 ブック）：",
    .low = 1,
    .high = 1e9,
    .hint = "1 以上の整数を入れてください。",
    .step = 10'000,
    .note = "これを超えるシートは比べません。上げると大きなブックの実行が遅くなります。",
    .enabled_by = &change_report};
inline constexpr OptionDescriptor all_or_nothing{.name = "all_or_nothing",
                                                 .cell = "A7",
                                                 .kind = OptionKind::flag,
                                                 .fallback = 0,
                                                 .what = "失敗したら保存したブックをすべて元に戻す",
                                                 .label = "1 件でも失敗したら、保存したブックをすべて元に戻す"};
inline constexpr OptionDescriptor any_case_extensions{
    .name = "any_case_extensions",
    .cell = "A9",
    .kind = OptionKind::flag,
    .fallback = 0,
    .what = "拡張子が大文字のファイルも対象にする",
    .label = "拡張子が大文字のファイル（BOOK.XLSX など）もブックとして扱う"};

// Every option, in the dialog's order.
inline constexpr std::array<const OptionDescriptor*, 9> all{&keep_going,       &time_limit,     &backup_runs,
                                                            &backup_gigabytes, &engines,        &change_report,
                                                            &cells_compared,   &all_or_nothing, &any_case_extensions};
}  // namespace stored_option

// A value in the file's unit as `option` keeps it in StoredOptions. A value
// above zero stays above zero (a time limit of at least a second).
template <class T>
constexpr T stored_value(const OptionDescriptor& option, double value) {
    if constexpr (std::is_same_v<T, bool>) {
        return value != 0;
    } else {
        const double scaled = value * option.stored_unit;
        auto units = static_cast<std::uintmax_t>(scaled);
        if (scaled - static_cast<double>(units) >= 0.5) ++units;  // to the nearest
        if (option.low_excluded && units == 0) units = 1;
        if constexpr (std::is_integral_v<T>)
            return static_cast<T>(units);
        else
            return T(static_cast<typename T::rep>(units));  // a duration
    }
}

// The run's options as the options file gives them; a default is its
// descriptor's.
struct StoredOptions {
    // Go on with the next workbook when one fails.
    bool keep_going = stored_value<bool>(stored_option::keep_going, stored_option::keep_going.fallback);
    // How long one workbook's steps may take before the engine is ended.
    std::chrono::seconds time_limit =
        stored_value<std::chrono::seconds>(stored_option::time_limit, stored_option::time_limit.fallback);
    // The backups that make runs undoable: the newest runs that keep theirs,
    // and the space all of them may take (older runs go first beyond it).
    std::size_t backup_runs =
        stored_value<std::size_t>(stored_option::backup_runs, stored_option::backup_runs.fallback);
    std::uintmax_t backup_bytes =
        stored_value<std::uintmax_t>(stored_option::backup_gigabytes, stored_option::backup_gigabytes.fallback);
    // How many engines share a run's workbooks.
    std::size_t engines = stored_value<std::size_t>(stored_option::engines, stored_option::engines.fallback);
    // Compare every workbook's cells before and after its macros and write
    // the run's change report.
    bool change_report = stored_value<bool>(stored_option::change_report, stored_option::change_report.fallback);
    // When a workbook fails or the run is stopped, put back every workbook
    // the run saved.
    bool all_or_nothing = stored_value<bool>(stored_option::all_or_nothing, stored_option::all_or_nothing.fallback);
    // The most cells of one workbook the report compares.
    std::size_t cells_compared =
        stored_value<std::size_t>(stored_option::cells_compared, stored_option::cells_compared.fallback);
    // Files whose extension is one of the three in another case (BOOK.XLSX)
    // count as workbooks of the folder.
    bool any_case_extensions =
        stored_value<bool>(stored_option::any_case_extensions, stored_option::any_case_extensions.fallback);
    friend bool operator==(const StoredOptions&, const StoredOptions&) = default;
};

// Options' values in the file's units, by their descriptors.
using OptionValues = std::map<const OptionDescriptor*, double>;

// The values of `options` in the options file; without the file, or with an
// option's cell empty, the default. Throws SettingsError naming the file and
// the cell when a value is none its option may take.
OptionValues load_options(std::span<const OptionDescriptor* const> options);
// Writes the options file anew with `values`, each in its option's cell.
void save_options(const OptionValues& values);

// Options.xlsx in the settings folder, every option of stored_option::all
// in its cell; a missing file or an empty cell gives the default. Throws
// SettingsError naming the file and the cell when a value cannot be read.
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
