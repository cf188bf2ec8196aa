// The batch run: the action behind the run button, without the window.
#pragma once

#include "core/run_backup.hpp"
#include "core/run_control.hpp"
#include "excel/excel_host.hpp"
#include "text/macro_names.hpp"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace orvalde {

class SparePool;

// A failure of the run itself (as opposed to one of the engine's).
class RunError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// How the run reaches the settings files. The window passes the settings
// library's functions; tests may pass their own.
struct RunSettings {
    // The macro book's path, or nullopt when the reference file holds none.
    std::function<std::optional<std::string>()> resolve_macro_book_path;
    std::function<void(const MacroNames&)> save_macro_names;
};

// A macro name as the run accepts it: letters of any script, digits and
// underscores, starting with a letter, optionally qualified by module (and
// library) names joined by single full stops.
bool is_plain_macro_name(std::string_view name);

// One whole run over `run_list` (names relative to `working_folder`).
// Progress lines go to `out`. On failure the run's instance is ended without
// saving (see InstanceGuard) and the error is rethrown; the caller reports it.
void batch_run(const MacroNames& names, const std::string& sheet_name, const std::vector<std::string>& run_list,
               const std::filesystem::path& working_folder, ExcelHost& host, std::ostream& out, std::ostream& err,
               const RunSettings& settings);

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
    // How many engines share the run list, each with an instance and a macro
    // book of its own on a thread of its own (the first on the caller's
    // thread, with the host passed to controlled_run). Never more than the
    // workbooks or than max_engines(); without a factory, one.
    std::size_t engines = 1;
    EngineFactory engine_factory;
    // Engines started ahead for the further lanes: each lane takes one while
    // any waits (its work then goes on the spare's thread), else it makes
    // its own with engine_factory.
    std::shared_ptr<SparePool> lane_spares;
};

// The most engines a run uses: the processor cores, at least one.
std::size_t max_engines();

enum class RunEnd {
    nothing_to_do,  // no macro name given
    finished,       // every workbook of the list was worked on
    stopped,        // stopped or aborted through the RunControl
    failed,         // a failure ended the run
};

struct WorkbookFailure {
    std::string workbook;  // as the run list names it
    std::string message;
};

struct RunSummary {
    RunEnd end = RunEnd::nothing_to_do;
    std::size_t total = 0;  // workbooks in the run list
    std::size_t ok = 0;
    std::vector<WorkbookFailure> failures;  // with keep_going, in the order they failed
    std::string error;                      // what ended a failed run
    std::string log_file;                   // UTF-8; "" without a log
    std::string backup_folder;              // UTF-8; "" when the run kept no original
    // Said when originals of workbooks the run saved are gone from its backup
    // (its folder removed under it): those cannot be undone. "" otherwise.
    std::string backup_loss;
    // The console's current line is a workbook's, left open by the failure.
    bool line_open = false;
};

// The run as the window starts it: as batch_run, steered through `control`
// and shaped by `options`. Never throws: a failure is written to `err` and
// returned in the summary. Ended well: finished without failures and with
// every original kept, or nothing to do.
RunSummary controlled_run(const RunRequest& request, ExcelHost& host, RunControl& control, const RunOptions& options,
                          std::ostream& out, std::ostream& err);

// The summary in lines of text, as the console and the progress window show
// it; none for a run that ended well.
std::vector<std::string> summary_lines(const RunSummary& summary);
// Finished with every workbook OK and every original kept, or nothing to do.
bool ended_well(const RunSummary& summary);

// Writes a failed action's message to the error stream, after flushing the
// output stream so that the lines stay in order on a console.
void report_failure(std::ostream& out, std::ostream& err, std::string_view message);

}  // namespace orvalde
