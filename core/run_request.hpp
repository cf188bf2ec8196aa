// What a run is asked to do and how: the fields of the window and the run
// list, the settings files it reaches, its options and its progress calls.
#pragma once

#include "core/run_backup.hpp"
#include "excel/excel_host.hpp"
#include "text/compare_bound.hpp"
#include "text/macro_names.hpp"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvalde {

class SparePool;

// How the run reaches the settings files. The window passes the settings
// library's functions; tests may pass their own.
struct RunSettings {
    // The macro book's path, or nullopt when the reference file holds none.
    std::function<std::optional<std::string>()> resolve_macro_book_path;
    std::function<void(const MacroNames&)> save_macro_names;
};

// What a run is asked to do: the fields of the window and the run list.
struct RunRequest {
    MacroNames names;
    std::string sheet_name;
    std::vector<std::string> run_list;  // relative to working_folder
    std::filesystem::path working_folder;
    RunSettings settings;
};

// Called as the run goes, on the run's thread or, with several engines, on
// the thread of the engine concerned, one call at a time; each may be left
// empty.
struct RunProgress {
    // The engine run begins, over `total` workbooks.
    std::function<void(std::size_t total)> started;
    // Work on the workbook at `index` (from 0) begins.
    std::function<void(std::size_t index, const std::string& workbook)> workbook_started;
    // `done` workbooks are over, well or not.
    std::function<void(std::size_t done)> workbook_ended;
};

// Makes a host of this platform's engine; called on the thread that will use
// it (on Windows a host belongs to the thread that made it).
using EngineFactory = std::function<std::unique_ptr<ExcelHost>()>;

struct RunOptions {
    // Go on with the next workbook when one fails; the failing one is closed
    // unsaved (or its engine restarted) and the summary lists it.
    bool keep_going = false;
    // All or nothing: when the run does not finish with every workbook OK
    // (a failure, a stop), the workbooks it saved get their originals back
    // from its backup, so that it changes every workbook of its list or none.
    // Needs backups.
    bool all_or_nothing = false;
    // How long one workbook's steps may take; zero: no limit.
    std::chrono::milliseconds time_limit{0};
    // Where the run writes its log (see RunLog); empty: no log.
    std::filesystem::path log_folder;
    // Where the run takes its folder lock (see FolderLock); empty: no lock.
    std::filesystem::path lock_folder;
    // A shard's run: it shares the folder's lock with the other shards and
    // holds the one in this folder alone. Empty: the run holds its folder alone.
    std::filesystem::path shard_lock_folder;
    // Where the run keeps the originals of the workbooks it saves, so that
    // it can be undone (see RunBackup); none without a settings folder.
    BackupSetup backups;
    RunProgress progress;
    // Read every workbook's cells before and after its macros, for the
    // change report and the count on its console line.
    bool compare_cells = true;
    std::size_t compare_bound = kCompareCellBound;  // cells per workbook
    // How many engines share the run list, each with an instance and a macro
    // book of its own on a thread of its own (the first on the caller's
    // thread, with the host passed to controlled_run). Never more than the
    // workbooks or than max_engines(); without a factory, one.
    std::size_t engines = 1;
    // The most engines: zero for max_engines(); tests set it so that lanes
    // run side by side on a machine of one core too.
    std::size_t engine_cap = 0;
    EngineFactory engine_factory;
    // Engines started ahead for the further lanes: each lane takes one while
    // any waits (its work then goes on the spare's thread), else it makes
    // its own with engine_factory.
    std::shared_ptr<SparePool> lane_spares;
    // A folder listed for the run (orvalde run FOLDER) counts files with the
    // extensions in another case (BOOK.XLSX) as workbooks.
    bool any_case_extensions = false;
};

// The most engines a run uses: the processor cores, at least one.
std::size_t max_engines();

}  // namespace orvalde
