// The batch run: the action behind the run button, without the window.
#pragma once

#include "excel/excel_host.hpp"
#include "text/macro_names.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace orvalde {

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

// Writes a failed action's message to the error stream, after flushing the
// output stream so that the lines stay in order on a console.
void report_failure(std::ostream& out, std::ostream& err, std::string_view message);

}  // namespace orvalde
