// The batch run: the action behind the run button, without the window.
#pragma once

// In this order: Qt's moc, reading a window's file that includes this, reads
// the standard headers right only when they come in through these first.
#include "core/run_request.hpp"
#include "core/run_summary.hpp"
#include "core/run_error.hpp"
#include "core/run_control.hpp"
#include "excel/excel_host.hpp"
#include "text/macro_names.hpp"

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace orvalde {

// One whole run over the request's run list (names relative to its working
// folder), steered through `control` and shaped by `options`; progress lines
// go to `out`. On a failure the run's instance is ended without saving (see
// InstanceGuard). Never throws: a failure is written to `err` and returned in
// the summary. Ended well: finished without failures and with every original
// kept, or nothing to do.
RunSummary controlled_run(const RunRequest& request, ExcelHost& host, RunControl& control, const RunOptions& options,
                          std::ostream& out, std::ostream& err);

}  // namespace orvalde
