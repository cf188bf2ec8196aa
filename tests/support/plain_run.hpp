// The run as the program makes it (controlled_run), with nothing beyond the
// run itself: no log, no backups, no comparison of cells, stopping at the
// first failure.
#pragma once

#include "core/run.hpp"

#include <ostream>

namespace orvalde::testing {

inline RunSummary plain_run(const RunRequest& request, ExcelHost& host, std::ostream& out, std::ostream& err) {
    RunControl control;
    RunOptions options;
    options.compare_cells = false;
    return controlled_run(request, host, control, options, out, err);
}

// As plain_run, for the engine tests that match a failure as the engine's
// error: a failed run's message (written to `err` as the program writes it)
// comes back as an ExcelError.
inline void run_or_throw(const RunRequest& request, ExcelHost& host, std::ostream& out, std::ostream& err) {
    const RunSummary summary = plain_run(request, host, out, err);
    if (summary.end == RunEnd::failed) throw ExcelError(summary.error);
}

}  // namespace orvalde::testing
