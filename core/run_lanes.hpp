// The workbooks of a run, worked on by one engine or by several side by side,
// each taking the next workbook of the shared run list.
#pragma once

#include "core/change_report.hpp"
#include "core/run_backup.hpp"
#include "core/run_control.hpp"
#include "core/run_log.hpp"
#include "core/run_request.hpp"
#include "core/run_summary.hpp"
#include "excel/excel_host.hpp"

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

namespace orvalde {

// What the steps before any engine found.
struct Prepared {
    std::vector<std::string> given;  // the macro names given, in field order
    std::string macro_book;
    std::vector<std::string> run_list;  // without the macro book
};

// The engines a run over `workbooks` workbooks gets with `options`.
std::size_t lane_count(const RunOptions& options, std::size_t workbooks);

// Everything a run's work on its workbooks uses; the run owns each part.
struct RunContext {
    const Prepared& prepared;
    const RunRequest& request;
    ExcelHost& host;  // the first engine's
    RunControl& control;
    const RunOptions& options;
    RunLog* log;            // none: no log
    RunBackup* backup;      // none: no backups
    ChangeReport* changes;  // none: cells not compared
    std::ostream& out;
    std::ostream& err;
    RunSummary& summary;
};

// Works on the run list and sets summary.end (finished or stopped). Throws
// what ended the run, once every engine it started is ended.
void run_workbooks(const RunContext& run);

}  // namespace orvalde
