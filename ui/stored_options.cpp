#include "ui/stored_options.hpp"

#include "settings/options.hpp"
#include "settings/settings.hpp"
#include "text/utf8.hpp"

#include <algorithm>

namespace orvalde::ui {

namespace {

// How the engine of this system saves. Excel writes a new file and puts it in
// place of the old one, so a hard link keeps the original; LibreOffice writes
// into a file that has another link (tested), so the original is copied.
#ifdef _WIN32
constexpr EngineSave engine_save = EngineSave::replaces_file;
#else
constexpr EngineSave engine_save = EngineSave::rewrites_in_place;
#endif

}  // namespace

RunOptions stored_run_options() {
    const settings::RunOptions stored = settings::load_run_options();
    RunOptions options;
    options.keep_going = stored.keep_going;
    options.time_limit = stored.time_limit;
    options.engines = stored.engines;
    options.log_folder = path_from_utf8(settings::logs_folder());
    options.lock_folder = path_from_utf8(settings::locks_folder());
    options.backups = {
        path_from_utf8(settings::locations().folder), engine_save, {stored.backup_runs, stored.backup_bytes}};
    return options;
}

std::size_t stored_engines() noexcept {
    try {
        return std::clamp<std::size_t>(settings::load_run_options().engines, 1, max_engines());
    } catch (const std::exception&) {
        return 1;
    }
}

}  // namespace orvalde::ui
