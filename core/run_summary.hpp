// How a run ended, as the console, the progress window and the exit status
// tell it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace orvalde {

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

// What the macros changed in a workbook the run saved.
struct ChangeCount {
    std::string workbook;  // as the run list names it
    std::size_t cells = 0;
    std::size_t sheets = 0;    // added, removed or renamed
    bool compared_all = true;  // false: sheets too large, or the cells unread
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
    // With all or nothing, what putting back the saved workbooks did; "" when
    // nothing was put back.
    std::string rolled_back;
    // Per workbook saved, in the order saved; empty without the comparison.
    std::vector<ChangeCount> changes;
    std::string change_report;  // UTF-8; "" when none was written
    // The console's current line is a workbook's, left open by the failure.
    bool line_open = false;
};

// The summary in lines of text, as the console and the progress window show
// it; none for a run that ended well.
std::vector<std::string> summary_lines(const RunSummary& summary);
// Finished with every workbook OK and every original kept, or nothing to do.
bool ended_well(const RunSummary& summary);

}  // namespace orvalde
