/*
 * Finds what changed in a workbook between two reads of its cells and collects the results of the
 * whole run. CellSnapshot has the host keep the cells, later has them read again, and
 * compare_cells pairs the sheets and walks each pair. ChangeReport takes the resulting
 * WorkbookChanges, moves their cells into a ChangeSpool and keeps the rest in memory. One mutex
 * guards its lists and the spool. A reader gets the cells back through each_cell, by the
 * workbook's index in workbooks().
 */
#include "core/change_report.hpp"

#include "core/change_spool.hpp"
#include "core/run_error.hpp"
#include "text/cell_address.hpp"

#include <algorithm>
#include <map>
#include <tuple>

namespace orvalde {

namespace {

bool before_in_sheet(const CellContent& a, const CellContent& b) {
    return std::tie(a.row, a.column) < std::tie(b.row, b.column);
}

// The cells by row then column, as the comparison walks them; copied only
// when an engine gave them otherwise.
const std::vector<CellContent>& in_order(const std::vector<CellContent>& cells, std::vector<CellContent>& sorted) {
    if (std::is_sorted(cells.begin(), cells.end(), before_in_sheet)) return cells;
    sorted = cells;
    std::sort(sorted.begin(), sorted.end(), before_in_sheet);
    return sorted;
}

CellContent empty_at(const CellContent& cell) { return CellContent{cell.row, cell.column, "", false, ""}; }

// A number's format alone is no change of the cell's, as the engine that
// compares in its own process has it.
bool same_content(const CellContent& a, const CellContent& b) {
    // is_number is compared too, so the text "1" turned into the number 1 is a change; is_date is
    // left out.
    return a.value == b.value && a.is_number == b.is_number && a.formula == b.formula;
}

void compare_sheet(const SheetCells& before, const SheetCells& after, WorkbookChanges& out) {
    if (before.too_big || after.too_big) {
        out.not_compared.push_back(after.name);
        return;
    }
    std::vector<CellContent> sorted_before, sorted_after;
    const auto& old_cells = in_order(before.cells, sorted_before);
    const auto& new_cells = in_order(after.cells, sorted_after);
    auto changed = [&](const CellContent& was, const CellContent& is) {
        // The later name is used, so the cells of a renamed sheet appear under its new name.
        out.cells.push_back({after.name, cell_name(is.row, is.column), was, is});
    };
    auto o = old_cells.begin();
    auto n = new_cells.begin();
    while (o != old_cells.end() || n != new_cells.end()) {
        // Both lists are walked together like a merge. With A1, B1 before and B1, C1 after, A1 is
        // reported as cleared, B1 is compared with B1, and C1 is reported as entered. Each
        // iterator is tested against its end before it is read.
        if (n == new_cells.end() || (o != old_cells.end() && before_in_sheet(*o, *n))) {
            changed(*o, empty_at(*o));
            ++o;
        } else if (o == old_cells.end() || before_in_sheet(*n, *o)) {
            changed(empty_at(*n), *n);
            ++n;
        } else {
            if (!same_content(*o, *n)) changed(*o, *n);
            ++o;
            ++n;
        }
    }
}

}  // namespace

std::string cell_name(std::uint32_t row, std::uint32_t column) {
    // Widened to 64 bits before adding 1, so the largest 32-bit index does not wrap to 0. Row 2,
    // column 1 gives B3.
    return cell_reference({.column = std::uint64_t{column} + 1, .row = std::uint64_t{row} + 1});
}

WorkbookChanges compare_cells(const std::vector<SheetCells>& before, const std::vector<SheetCells>& after) {
    WorkbookChanges out;
    std::map<std::string, const SheetCells*> old_by_name, new_by_name;
    for (const auto& sheet : before) old_by_name[sheet.name] = &sheet;
    for (const auto& sheet : after) new_by_name[sheet.name] = &sheet;
    // A rename keeps the sheet's place; with sheets added or removed as
    // well, places say nothing and the names alone count.
    std::map<std::string, const SheetCells*> renamed_from;  // new name -> the sheet before
    // Both maps are checked, so two sheets that swapped places are matched by name and not taken
    // as renamed. Before [A, B] and after [A, C] pairs B with C at place 1.
    if (before.size() == after.size())
        for (std::size_t i = 0; i < before.size(); ++i)
            if (before[i].name != after[i].name && !new_by_name.contains(before[i].name) &&
                !old_by_name.contains(after[i].name)) {
                renamed_from[after[i].name] = &before[i];
                out.sheets_renamed.push_back({before[i].name, after[i].name});
            }
    for (const auto& sheet : before)
        if (!new_by_name.contains(sheet.name) &&
            std::none_of(out.sheets_renamed.begin(), out.sheets_renamed.end(),
                         [&](const SheetRename& r) { return r.from == sheet.name; }))
            out.sheets_removed.push_back(sheet.name);
    for (const auto& sheet : after) {
        if (const auto old = old_by_name.find(sheet.name); old != old_by_name.end())
            compare_sheet(*old->second, sheet, out);
        else if (const auto renamed = renamed_from.find(sheet.name); renamed != renamed_from.end())
            compare_sheet(*renamed->second, sheet, out);
        else
            out.sheets_added.push_back(sheet.name);
    }
    return out;
}

std::string change_note(const WorkbookChanges& changes) {
    std::string note;
    if (changes.any()) {
        note = "変更 " + std::to_string(changes.cell_count()) + " セル";
        if (!changes.sheets_added.empty()) note += "、シート追加 " + std::to_string(changes.sheets_added.size());
        if (!changes.sheets_removed.empty()) note += "、シート削除 " + std::to_string(changes.sheets_removed.size());
        if (!changes.sheets_renamed.empty()) note += "、シート名変更 " + std::to_string(changes.sheets_renamed.size());
    }
    // What was not compared may have changed all the same.
    auto add = [&note](const std::string& part) { note += (note.empty() ? "" : "、") + part; };
    // unread comes first since it concerns the whole workbook. any() counts neither case, so this
    // part can be the whole note.
    if (!changes.unread.empty())
        add("変更は比較していません");
    else if (!changes.not_compared.empty())
        add("比較していないシート " + std::to_string(changes.not_compared.size()));
    return note.empty() ? "" : "（" + note + "）";
}

CellSnapshot::CellSnapshot(ExcelHost& host, WorkbookHandle workbook, std::size_t bound)
    : host_(host), handle_(workbook) {
    try {
        kept_ = host_.keep_cells(handle_, bound);
    } catch (const ExcelError& e) {
        unread_ = e.what();
    }
}

WorkbookChanges CellSnapshot::changes(const std::string& workbook) {
    WorkbookChanges out;
    if (unread_.empty()) {
        try {
            // kept_ is moved away here, so changes() is to be called once per snapshot.
            const auto reads = host_.reread_cells(handle_, std::move(kept_));
            out = compare_cells(reads.before, reads.after);
        } catch (const ExcelError& e) {
            out = {};
            out.unread = e.what();
        }
    } else {
        out.unread = unread_;
    }
    out.workbook = workbook;
    return out;
}

ChangeReport::ChangeReport(std::size_t bound) : bound_(bound) {}

// Defined here, where ChangeSpool is a complete type, as the unique_ptr needs to delete it; the
// header only declares the class.
ChangeReport::~ChangeReport() = default;

void ChangeReport::add(const WorkbookChanges& changes) {
    const std::lock_guard lock(mutex_);
    // The spool is made when the first changed cells arrive. A failed attempt is remembered in
    // no_spool_ and not repeated.
    if (!spool_ && !no_spool_ && !changes.cells.empty()) {
        spool_ = ChangeSpool::make();
        no_spool_ = !spool_;
    }
    std::optional<std::uint64_t> at;
    if (spool_ && !changes.cells.empty()) at = spool_->append(changes.cells);
    // No offset means no cells, no spool or a failed append; the changes then stay in memory
    // whole. The 0 only keeps kept_at_ in step with workbooks_.
    if (!at) {
        workbooks_.push_back(changes);
        kept_at_.push_back(0);
        return;
    }
    // The values follow the field order of WorkbookChanges, with an empty cell list and the count
    // last; a field added there must be fitted in here.
    workbooks_.push_back({changes.workbook,
                          {},
                          changes.sheets_added,
                          changes.sheets_removed,
                          changes.sheets_renamed,
                          changes.not_compared,
                          changes.unread,
                          changes.cells.size()});
    kept_at_.push_back(*at);
}

std::vector<WorkbookChanges> ChangeReport::workbooks() const {
    const std::lock_guard lock(mutex_);
    return workbooks_;
}

void ChangeReport::each_cell(std::size_t workbook, const std::function<void(const CellChange&)>& f) const {
    // Held while f runs, so f must not call a method of this report that locks: the mutex is not
    // recursive.
    const std::lock_guard lock(mutex_);
    const WorkbookChanges& w = workbooks_.at(workbook);
    for (const auto& c : w.cells) f(c);
    if (w.cells_kept_apart == 0) return;
    try {
        spool_->read(kept_at_.at(workbook), w.cells_kept_apart, f);
    } catch (const std::runtime_error&) {
        throw RunError("変更の一覧に載せるセルを一時ファイルから読み戻せません（" + w.workbook + "）。");
    }
}

void ChangeReport::add_result(WorkbookResult result) {
    const std::lock_guard lock(mutex_);
    results_.push_back(std::move(result));
}

std::vector<WorkbookResult> ChangeReport::results() const {
    const std::lock_guard lock(mutex_);
    return results_;
}

std::filesystem::path change_report_file(const std::filesystem::path& log_file) {
    std::filesystem::path file = log_file;
    // native() joins the names in the platform's own characters, without a conversion. A log
    // run-1.log gives run-1-changes.xlsx in the same folder.
    file.replace_filename(log_file.stem().native() + std::filesystem::path("-changes.xlsx").native());
    return file;
}

}  // namespace orvalde
