/*
 * Copies the stored settings into the options a run takes, turning the folder names from UTF-8
 * into paths, and gives the engine count separately to callers that cannot handle an exception.
 */
#include "app/stored_options.hpp"

#include "settings/options.hpp"
#include "settings/settings.hpp"
#include "text/utf8.hpp"

#include <algorithm>

namespace orvalde::app {

RunOptions stored_run_options() {
    const settings::StoredOptions stored = settings::load_run_options();
    RunOptions options;
    options.keep_going = stored.keep_going;
    options.time_limit = stored.time_limit;
    // Taken over as stored; the limit of max_engines() is applied in stored_engines, not here.
    options.engines = stored.engines;
    options.compare_cells = stored.change_report;
    options.all_or_nothing = stored.all_or_nothing;
    options.compare_bound = stored.cells_compared;
    options.any_case_extensions = stored.any_case_extensions;
    options.log_folder = path_from_utf8(settings::logs_folder());
    options.lock_folder = path_from_utf8(settings::locks_folder());
    // How the engine saves, the run asks it.
    options.backups = {
        path_from_utf8(settings::data_folder()), std::nullopt, {stored.backup_runs, stored.backup_bytes}};
    return options;
}

std::size_t stored_engines() noexcept {
    try {
        // A stored 0 becomes 1; with max_engines() at 4, a stored 9 becomes 4.
        return std::clamp<std::size_t>(settings::load_run_options().engines, 1, max_engines());
    } catch (const std::exception&) {
        return 1;
    }
}

}  // namespace orvalde::app
