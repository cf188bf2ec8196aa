// What the macros changed in each workbook: its cells read before and after
// them, compared, and kept for the run's change report.
#pragma once

#include "excel/excel_host.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orvalde {

struct CellChange {
    std::string sheet;
    std::string cell;  // "B3"
    // An empty cell has value and formula "".
    CellContent before;
    CellContent after;
};

struct SheetRename {
    std::string from;
    std::string to;
};

struct WorkbookChanges {
    std::string workbook;  // as the run list names it
    std::vector<CellChange> cells;
    std::vector<std::string> sheets_added;
    std::vector<std::string> sheets_removed;
    std::vector<SheetRename> sheets_renamed;
    std::vector<std::string> not_compared;  // sheets over the bound, before or after
    std::string unread;                     // why the cells could not be read; "" when they were
    std::size_t cells_kept_apart = 0;       // cells the report keeps in its file instead of `cells`
    std::size_t cell_count() const { return cells.size() + cells_kept_apart; }
    // Anything at all changed.
    bool any() const {
        return cell_count() > 0 || !sheets_added.empty() || !sheets_removed.empty() || !sheets_renamed.empty();
    }
};

// "A1", "Z9", "AA10" for a cell from row and column 0.
std::string cell_name(std::uint32_t row, std::uint32_t column);

// The differences between two reads of one workbook. Sheets are matched by
// name; with the same number of sheets, one whose name is gone and whose
// place holds a new name counts as renamed and its cells are compared. The
// cells of added and removed sheets are not listed.
WorkbookChanges compare_cells(const std::vector<SheetCells>& before, const std::vector<SheetCells>& after);

// The console's addition to a workbook's OK: "（変更 12 セル）", with the
// sheets added, removed and renamed and those not compared; "" when nothing
// changed and everything was compared.
std::string change_note(const WorkbookChanges& changes);

// The cells of one workbook as the macros found them; a read that fails is
// noted, not thrown: the report is no reason to fail a workbook.
class CellSnapshot {
public:
    CellSnapshot(ExcelHost& host, WorkbookHandle workbook, std::size_t bound);
    // Reads the cells again and compares; `workbook` names it in the report.
    WorkbookChanges changes(const std::string& workbook);

private:
    ExcelHost& host_;
    WorkbookHandle handle_;
    KeptCells kept_;  // with the bound the second read takes too
    std::string unread_;
};

// How a workbook of the run ended, as its log line says it.
struct WorkbookResult {
    std::string workbook;  // as the run list names it
    std::string result;    // "OK", "失敗", "中止"
    std::string message;   // why it failed or was stopped; "" for OK
};

class ChangeSpool;

// The changes of a run's workbooks, from all its lanes, in the order they
// were saved, and how each workbook ended, in the order they ended. The
// cells go to a temporary file of the user's own as they come (kept in
// memory only where none can be written).
class ChangeReport {
public:
    explicit ChangeReport(std::size_t bound);
    ~ChangeReport();
    ChangeReport(const ChangeReport&) = delete;
    ChangeReport& operator=(const ChangeReport&) = delete;
    std::size_t bound() const { return bound_; }
    void add(const WorkbookChanges& changes);
    void add_result(WorkbookResult result);
    // The workbooks, their cells kept apart (cells_kept_apart counts them).
    std::vector<WorkbookChanges> workbooks() const;
    // The cells of the i-th workbook of workbooks(), in order, those kept
    // apart read back; throws RunError when they cannot be.
    void each_cell(std::size_t workbook, const std::function<void(const CellChange&)>& f) const;
    std::vector<WorkbookResult> results() const;

private:
    std::size_t bound_;
    mutable std::mutex mutex_;
    std::vector<WorkbookChanges> workbooks_;
    std::vector<std::uint64_t> kept_at_;  // where each workbook's cells start in the spool
    std::unique_ptr<ChangeSpool> spool_;
    bool no_spool_ = false;  // none could be made
    std::vector<WorkbookResult> results_;
};

// The report's file beside the log: "run-….log" gives "run-…-changes.xlsx".
std::filesystem::path change_report_file(const std::filesystem::path& log_file);

// Writes the report: sheets of one row per change (変更, and 変更 (2) … as
// each fills, up to ten) and a sheet of totals per workbook, every workbook
// of `results` with its result and message (and any other of `workbooks`);
// returns how many rows of changes did not fit in them (the last one's last
// row says so). Throws RunError naming the file when it
// cannot be written. `last_row`: the sheet's last row, counted from 0 (the
// format's own unless a test asks for fewer).
std::size_t write_change_report(const std::filesystem::path& file, const std::vector<WorkbookChanges>& workbooks,
                                const std::vector<WorkbookResult>& results, std::size_t bound,
                                std::uint32_t last_row = 1'048'575);
// The same for the changes of `report`, its cells read back as they are written.
std::size_t write_change_report(const std::filesystem::path& file, const ChangeReport& report);

}  // namespace orvalde
