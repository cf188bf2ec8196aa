// Checks a workbook the engine has saved against the original it replaced:
// what a macro has no reason to break but an engine's save can (formulas,
// comment authors, header/footer pictures, filter and validation settings,
// the charts of chart sheets, the package itself) must be as sound after the
// save as it was before.
// Only xlsx packages (.xlsx, .xlsm) are checked.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvalde::save_check {

// What a finding is about.
enum class Invariant {
    package,              // the file opens as a workbook
    formula,              // formulas well-formed, table references resolve
    comment_author,       // comment authors not blanked
    header_picture,       // header/footer pictures and their media
    filter_operator,      // autofilter conditions
    validation_operator,  // data validation type and operator
    format_operator,      // conditional format type and operator
    read_only_flag,       // the recommendation to open read-only
    chart_sheet,          // the chart of a chart sheet
    save_time,            // what keeps the engine from finishing a save
    sheets,               // sheets renamed, dropped or added
    lost_content,         // pivot tables, embedded objects, XML maps, connections, external links,
                          // charts, shapes, pictures, conditional formats, print areas and titles
    vba_project,          // the VBA project
    file_format,          // the file format's version, its encryption
    stored_value,         // cells' stored values and formula results
};

struct Finding {
    Invariant invariant;
    // A short Japanese phrase naming the sheet (or name, table) and what the
    // save damages, e.g. "シート「Sheet1」のセル C9, D9 の数式（かっこの対応が崩れる）".
    std::string text;
};

// A package to read: the bytes themselves (which must outlive the check) or
// the path of a file.
using Source = std::variant<std::string_view, std::filesystem::path>;

// Whether saves of this workbook are checked (.xlsx and .xlsm, any case).
bool is_checked(const std::filesystem::path& workbook);

// Everything the saved package breaks that was sound in the original, in a
// stable order; empty when the save kept it all (or when the original itself
// cannot be read as a workbook: then nothing was sound to begin with).
std::vector<Finding> check_save(const Source& original, const Source& saved);

// A package read for check_save ahead of time: the original, while the
// engine saves. Reading never throws for a package that is not a workbook;
// the check then finds nothing, as above.
struct PackageRead;
class CheckReading {
public:
    bool readable() const { return read_ != nullptr; }

private:
    friend CheckReading read_for_check(const Source& package);
    friend std::vector<Finding> check_save(const CheckReading& original, const Source& saved);
    std::shared_ptr<const PackageRead> read_;
};
CheckReading read_for_check(const Source& package);
std::vector<Finding> check_save(const CheckReading& original, const Source& saved);

// The names of a workbook's sheets, in its order (an .xls given by its path:
// its VB modules left out). Throws PackageError (see package.hpp) when the
// file cannot be read as a workbook.
std::vector<std::string> sheet_names(const Source& workbook);

// What is unsound in one package on its own: it does not open, a formula is
// malformed, a setting invalid, a header/footer picture lacks its media. An
// Excel-made workbook has none of these.
std::vector<Finding> check_package(const Source& package);

// What in a workbook keeps the engine from finishing an xlsx save in
// reasonable time, to be checked before saving so that the save fails at once
// instead of running for many minutes: comments far down and to the right.
// To place a comment's box the engine walks from A1 to the comment's cell one
// step at a time, each step adding up the widths of the columns left of it;
// for a comment in XFD1048576 that is minutes of CPU.
std::vector<Finding> save_hazards(const Source& workbook);

// The findings' texts joined for one message, e.g. after
// "保存で次の内容が壊れるため、元のファイルに戻しました: ".
std::string describe(const std::vector<Finding>& findings);

// Whether a text holds nothing but blanks: a comment's author the engine
// leaves so counts as none.
bool is_blank(std::string_view text);

}  // namespace orvalde::save_check
