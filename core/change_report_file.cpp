// The change report as an xlsx workbook, written with libxlsxwriter.
#include "core/change_report.hpp"
#include "core/run_error.hpp"
#include "text/held_stderr.hpp"
#include "text/private_files.hpp"
#include "text/utf8.hpp"

#include <xlsxwriter.h>

#include <cerrno>
#include <deque>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <functional>
#include <optional>
#include <system_error>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace orvalde {

namespace {

// The longest text a cell holds, in bytes with room for multi-byte characters.
constexpr std::size_t kLongestText = 32'000;

// Counts bytes, and a character takes at least one, so the result stays under the 32,767
// characters a cell can hold, the added mark included.
std::string fitting(const std::string& text) {
    if (text.size() <= kLongestText) return text;
    // text[end] is the first byte cut off. If it lies inside a character, end moves back to that
    // character's start: one of three bytes that begins at 31,999 is dropped whole.
    std::size_t end = kLongestText;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;  // whole characters
    return text.substr(0, end) + "…";
}

// 30000 as "30,000", as the options dialog shows the bound.
std::string grouped(std::size_t n) {
    const std::string digits = std::to_string(n);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where the number of digits left is a multiple of three: for 30000 that
        // is at i = 2, with 3 left.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

std::string listed(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& name : names) out += (out.empty() ? "" : "、") + name;
    return out;
}

// The most sheets of changes a report has: past them, the last row says how
// many changes are not listed.
constexpr std::size_t kChangeSheets = 10;

using Columns = std::vector<std::pair<const char*, double>>;

// The report's formats: headings, and a number shown as a date or a time in
// its workbook shown so here too.
struct Formats {
    lxw_format* bold;
    lxw_format* date;
    lxw_format* time;
    lxw_format* date_time;
};

// The formats belong to the workbook and are freed with it by workbook_close, so the pointers must
// not be used after that.
Formats report_formats(lxw_workbook* book) {
    Formats formats{};
    formats.bold = workbook_add_format(book);
    format_set_bold(formats.bold);
    formats.date = workbook_add_format(book);
    format_set_num_format(formats.date, "yyyy/mm/dd");
    formats.time = workbook_add_format(book);
    format_set_num_format(formats.time, "hh:mm:ss");
    formats.date_time = workbook_add_format(book);
    format_set_num_format(formats.date_time, "yyyy/mm/dd hh:mm:ss");
    return formats;
}

// A whole day is a date, less than a day a time of day, anything else both.
lxw_format* date_format(const Formats& formats, double value) {
    // 45000 is shown as a date, 0.5 as a time and 45000.5 as both.
    if (value == std::floor(value)) return formats.date;
    return value >= 0 && value < 1 ? formats.time : formats.date_time;
}

// One worksheet, with its headings in row 0, written from top to bottom. row_ is the row being
// filled. In constant-memory mode libxlsxwriter cannot go back to a row it has left, so a row's
// cells must be written before the next row starts, and note() comes after all of them.
class Sheet {
public:
    Sheet(lxw_workbook* book, const std::string& name, const Columns& columns, const Formats& formats,
          lxw_row_t last_row)
        : sheet_(workbook_add_worksheet(book, name.c_str())), formats_(formats), last_row_(last_row) {
        for (std::size_t i = 0; i < columns.size(); ++i) {
            const auto c = static_cast<lxw_col_t>(i);
            worksheet_set_column(sheet_, c, c, columns[i].second, nullptr);
            worksheet_write_string(sheet_, 0, c, columns[i].first, formats_.bold);
        }
        worksheet_freeze_panes(sheet_, 1, 0);
        // Printed: across, as wide as the page, the headings on every page.
        worksheet_set_landscape(sheet_);
        worksheet_fit_to_pages(sheet_, 1, 0);
        worksheet_repeat_rows(sheet_, 0, 0);
        worksheet_gridlines(sheet_, LXW_SHOW_ALL_GRIDLINES);
    }
    // Whether a row is left, the last one kept for a note when asked.
    bool has_room(bool keep_last) const { return keep_last ? row_ + 1 < last_row_ : row_ < last_row_; }
    // The caller asks has_room() first. With last_row_ 10, a sheet that keeps its last row takes
    // rows 1 to 9, and one that does not takes 1 to 10.
    void next_row() { ++row_; }
    void note(const std::string& text) { worksheet_write_string(sheet_, last_row_, 0, text.c_str(), nullptr); }
    void text(lxw_col_t column, const std::string& value) {
        if (!value.empty()) worksheet_write_string(sheet_, row_, column, fitting(value).c_str(), nullptr);
    }
    void number(lxw_col_t column, double value) { worksheet_write_number(sheet_, row_, column, value, nullptr); }
    void value(lxw_col_t column, const CellContent& cell) {
        double number_value = 0;
        const char* end = cell.value.data() + cell.value.size();
        // from_chars reads a point as the decimal mark whatever the locale. If it stops before the
        // end, as with 12abc, the value is written as text instead of being cut to 12.
        if (cell.is_number && std::from_chars(cell.value.data(), end, number_value).ptr == end)
            worksheet_write_number(sheet_, row_, column, number_value,
                                   cell.is_date ? date_format(formats_, number_value) : nullptr);
        else
            text(column, cell.value);
    }

private:
    lxw_worksheet* sheet_;
    const Formats& formats_;
    lxw_row_t row_ = 0;
    lxw_row_t last_row_;
};

// Rows under one heading: a sheet, then "name (2)", "name (3)" … as each
// fills, up to `most` sheets; the rows past them are counted.
class Sheets {
public:
    Sheets(lxw_workbook* book, std::string name, Columns columns, const Formats& formats, lxw_row_t last_row,
           std::size_t most)
        : book_(book),
          name_(std::move(name)),
          columns_(std::move(columns)),
          formats_(formats),
          last_row_(last_row),
          most_(most) {
        // The first sheet is made at once, so the headings are there even without rows, and
        // sheets_.back() can be used in the other methods.
        sheets_.emplace_back(book_, name_, columns_, formats_, last_row_);
    }
    // The sheet of the next row; null once every sheet is full.
    Sheet* next_row() {
        // Only the last sheet allowed keeps its last row for the note, as the earlier ones go on
        // in a further sheet. With most_ 1 that is the first sheet.
        if (!sheets_.back().has_room(sheets_.size() == most_)) {
            if (sheets_.size() == most_) {
                // Each call past the end adds 1, so the caller must go on asking for rows that no
                // longer fit.
                ++left_out_;
                return nullptr;
            }
            std::string name = name_;
            name.append(" (").append(std::to_string(sheets_.size() + 1)).append(")");
            sheets_.emplace_back(book_, name, columns_, formats_, last_row_);
        }
        sheets_.back().next_row();
        return &sheets_.back();
    }
    // Says on the last row how many rows did not fit; their number.
    std::size_t finish() {
        // To be called after the last next_row(): the note goes into the row kept free, and the
        // rows above it are closed by then.
        if (left_out_ > 0)
            sheets_.back().note("（これより後の " + grouped(left_out_) + " 行は載せきれないため省略しました）");
        return left_out_;
    }

private:
    lxw_workbook* book_;
    std::string name_;
    Columns columns_;
    const Formats& formats_;
    lxw_row_t last_row_;
    std::size_t most_;
    // Adding to the end of a deque leaves the earlier elements in place, so a Sheet pointer from
    // next_row() stays valid.
    std::deque<Sheet> sheets_;
    std::size_t left_out_ = 0;
};

// A cell is empty when both value and formula are, so a formula that shows "" counts as filled.
// Nothing to 5 is 入力, 5 to nothing is 消去, and 5 to 6 is 変更.
const char* cell_change_kind(const CellChange& change) {
    const bool was_empty = change.before.value.empty() && change.before.formula.empty();
    const bool is_empty = change.after.value.empty() && change.after.formula.empty();
    return was_empty ? "入力" : is_empty ? "消去" : "変更";
}

// Each cell change of the i-th workbook, in order.
using EachCell = std::function<void(std::size_t, const std::function<void(const CellChange&)>&)>;

// The rows about the workbook and its sheets come before those of its cells. Nothing stops early
// when the sheets are full: each further change still asks for a row, which keeps the count of
// those left out right.
void write_changes(Sheets& sheets, const WorkbookChanges& w, const std::string& not_compared_text,
                   const std::function<void(const std::function<void(const CellChange&)>&)>& each_cell) {
    auto sheet_row = [&](const std::string& name, const char* kind, const std::string& before,
                         const std::string& after) {
        Sheet* sheet = sheets.next_row();
        if (!sheet) return;
        sheet->text(0, w.workbook);
        sheet->text(1, name);
        sheet->text(3, kind);
        sheet->text(4, before);
        sheet->text(6, after);
    };
    if (!w.unread.empty()) sheet_row("", "比較せず", w.unread, "");
    for (const auto& name : w.sheets_removed) sheet_row(name, "シート削除", name, "");
    for (const auto& name : w.sheets_added) sheet_row(name, "シート追加", "", name);
    for (const auto& r : w.sheets_renamed) sheet_row(r.to, "シート名変更", r.from, r.to);
    for (const auto& name : w.not_compared) sheet_row(name, "比較せず", not_compared_text, "");
    each_cell([&](const CellChange& c) {
        Sheet* sheet = sheets.next_row();
        if (!sheet) return;  // counted as left out
        sheet->text(0, w.workbook);
        sheet->text(1, c.sheet);
        sheet->text(2, c.cell);
        sheet->text(3, cell_change_kind(c));
        sheet->value(4, c.before);
        sheet->text(5, c.before.formula);
        sheet->value(6, c.after);
        sheet->text(7, c.after.formula);
    });
}

// Writes the changes, then the totals, and gives the file its final name only once workbook_close
// has succeeded. each_cell is called once per workbook, in order, with the index into `workbooks`.
// Returns the number of change rows left out.
std::size_t write_report(const std::filesystem::path& file, const std::vector<WorkbookChanges>& workbooks,
                         const std::vector<WorkbookResult>& results, std::size_t bound, std::uint32_t last_row,
                         const EachCell& each_cell) {
    const std::string name = path_to_utf8(file);
    // Written beside and renamed: a report cut short (a full disk) leaves no
    // broken file behind.
    const std::filesystem::path partial = file.parent_path() / ("." + path_to_utf8(file.filename()) + ".partial");
    const std::string partial_name = path_to_utf8(partial);
    // Each row goes to a temporary file as the next one starts: a big report
    // does not grow the program.
    std::optional<HeldLibraryLines> library_lines(std::in_place);  // said below in our words
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    lxw_workbook* book = workbook_new_opt(partial_name.c_str(), &options);
    if (!book) {
        library_lines.reset();
        throw RunError("変更の一覧「" + name + "」を作れません。");
    }
    const Formats formats = report_formats(book);
    const std::string not_compared_text = "比べるセルの上限（" + grouped(bound) + " セル）を超えるため比較していません";

    Sheets changes(book, "変更",
                   {{"ブック", 24},
                    {"シート", 14},
                    {"セル", 8},
                    {"変更", 12},
                    {"変更前の値", 18},
                    {"変更前の数式", 18},
                    {"変更後の値", 18},
                    {"変更後の数式", 18}},
                   formats, last_row, kChangeSheets);
    try {
        for (std::size_t i = 0; i < workbooks.size(); ++i)
            write_changes(changes, workbooks[i], not_compared_text, [&](const auto& f) { each_cell(i, f); });
    } catch (const RunError&) {
        // workbook_close is also what frees the book, so it is called although the file it writes
        // is removed right after. The RunError then goes on to the caller unchanged.
        workbook_close(book);
        library_lines.reset();
        std::error_code ignored;
        std::filesystem::remove(partial, ignored);
        throw;
    }
    const std::size_t left_out = changes.finish();

    Sheets totals(book, "集計",
                  {{"ブック", 24},
                   {"結果", 8},
                   {"メッセージ", 40},
                   {"変更したセル", 12},
                   {"追加したシート", 16},
                   {"削除したシート", 16},
                   {"名前を変えたシート", 18},
                   {"比較しなかったシート", 40}},
                  formats, last_row, 1);
    // The keys are views of the names in `workbooks`, which outlives the map; emplace keeps the
    // first entry when a name comes twice.
    std::unordered_map<std::string_view, const WorkbookChanges*> changes_of;
    for (const auto& w : workbooks) changes_of.emplace(w.workbook, &w);
    auto total = [&](const std::string& workbook, const WorkbookResult* result) {
        Sheet* row = totals.next_row();
        if (!row) return;
        row->text(0, workbook);
        if (result) {
            row->text(1, result->result);
            row->text(2, result->message);
        }
        const auto found = changes_of.find(workbook);
        // A workbook with a result but no entry in `workbooks` keeps its first three columns, and
        // its cell count stays blank, not 0.
        if (found == changes_of.end()) return;
        const WorkbookChanges& w = *found->second;
        row->number(3, static_cast<double>(w.cell_count()));
        row->text(4, listed(w.sheets_added));
        row->text(5, listed(w.sheets_removed));
        std::vector<std::string> renames;
        for (const auto& r : w.sheets_renamed) renames.push_back(r.from + " → " + r.to);
        row->text(6, listed(renames));
        if (!w.unread.empty())
            row->text(7, "読めません: " + w.unread);
        else if (!w.not_compared.empty())
            row->text(7, listed(w.not_compared) + "（" + not_compared_text + "）");
    };
    // Results come first, in the order the workbooks ended. One with changes but no result follows
    // them with its result and message blank, and `ended` keeps the others from being listed
    // again.
    std::unordered_set<std::string_view> ended;
    for (const auto& r : results) {
        ended.insert(r.workbook);
        total(r.workbook, &r);
    }
    for (const auto& w : workbooks)
        if (!ended.contains(w.workbook)) total(w.workbook, nullptr);
    // The count is dropped: the function's return value covers the changes only.
    totals.finish();
    // Cleared so that a value left by an earlier call is not taken for the close's, and saved
    // right after the close, before another call can change it.
    errno = 0;
    // The book is freed here even when an error is returned, so it must not be used below.
    const lxw_error error = workbook_close(book);
    const int close_errno = errno;
    library_lines.reset();
    std::error_code renamed;
    if (error == LXW_NO_ERROR) {
        // It holds the workbooks' values: the user's only, like the log.
        make_private_file(partial);
        // Done after make_private_file, so the report does not stand under its final name before
        // that step. An older report of that name is replaced.
        std::filesystem::rename(partial, file, renamed);
    }
    if (error != LXW_NO_ERROR || renamed) {
        std::error_code ignored;
        std::filesystem::remove(partial, ignored);
        bool full = close_errno == ENOSPC;
#ifdef EDQUOT
        // A used-up quota is reported as a full disk; not every platform defines this code.
        full = full || close_errno == EDQUOT;
#endif
        // The rename's error is looked at first: it is set only if the close succeeded, and
        // close_errno then says nothing about the failure.
        const std::string why = renamed ? renamed.message()
                                : full  ? std::string("ディスクの空きが足りません")
                                        : std::string(lxw_strerror(error));
        throw RunError("変更の一覧「" + name + "」を書けません（" + why + "）。");
    }
    return left_out;
}

}  // namespace

std::size_t write_change_report(const std::filesystem::path& file, const std::vector<WorkbookChanges>& workbooks,
                                const std::vector<WorkbookResult>& results, std::size_t bound, std::uint32_t last_row) {
    // Only the cells held in `cells` are passed on; those a ChangeReport keeps apart need the
    // other overload.
    return write_report(file, workbooks, results, bound, last_row, [&](std::size_t i, const auto& f) {
        for (const auto& c : workbooks[i].cells) f(c);
    });
}

std::size_t write_change_report(const std::filesystem::path& file, const ChangeReport& report) {
    // workbooks() is a copy in the report's order and add() only appends, so index i means the
    // same workbook in each_cell even if more are added meanwhile. The copies live until
    // write_report returns.
    return write_report(file, report.workbooks(), report.results(), report.bound(), 1'048'575,
                        [&](std::size_t i, const auto& f) { report.each_cell(i, f); });
}

}  // namespace orvalde
