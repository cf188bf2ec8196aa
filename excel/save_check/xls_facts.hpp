// What the save check reads from a legacy .xls workbook (BIFF8, or BIFF5 of
// Excel 5.0/95, in an OLE2 compound file), and the check of a save of one.
#pragma once

#include "excel/save_check/save_check.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace orvalde::save_check {

// A cell's stored value, or a formula's cached result.
struct XlsCell {
    enum class Kind { number, text, boolean, error };
    Kind kind = Kind::number;
    double number = 0;     // the number; a boolean's 0 or 1; an error's code
    std::string text;      // the text; an error's name ("#DIV/0!")
    bool formula = false;  // the result of a formula
};

// Cells by (row, column), both from 0.
using XlsSheetCells = std::map<std::pair<int, int>, XlsCell>;

struct XlsSheet {
    enum class Type { worksheet, chart, macro, vb_module };
    enum class Visibility { visible, hidden, very_hidden };
    std::string name;
    Type type = Type::worksheet;
    Visibility visibility = Visibility::visible;
    int charts = 0;            // embedded charts
    int text_boxes = 0;        // drawing objects, by kind
    int form_controls = 0;     // buttons, check boxes, lists, ...
    int pictures = 0;          //
    int notes = 0;             // comments' boxes
    int shapes = 0;            // lines, rectangles, other drawings
    int format_rules = 0;      // conditional format rules
    int validations = 0;       // data validations
    int custom_views = 0;      // its settings of custom views
    int pivot_tables = 0;      //
    int protected_ranges = 0;  // ranges that may be edited while it is protected
    bool protected_sheet = false;
    bool print_area = false, print_titles = false, filter_range = false;
    std::map<std::pair<int, int>, std::string> comment_authors;  // (row, column) -> author; BIFF8 only
};

struct XlsFacts {
    std::string stream;                              // "Workbook" (BIFF8) or "Book" (BIFF5)
    int biff_version = 0;                            // of the workbook's BOF: 0x0600 BIFF8, 0x0500 BIFF5
    std::string encryption;                          // "" when none, else "XOR", "RC4", "RC4 CryptoAPI"
    int code_page = 0;                               // of the CODEPAGE record, 0 when none
    std::vector<XlsSheet> sheets;                    // in the workbook's order; none when encrypted
    std::map<std::string, XlsSheetCells> cells;      // by sheet name; only when read with cells
    bool vba_project = false;                        // a _VBA_PROJECT_CUR storage
    std::map<std::string, std::string> vba_streams;  // its streams, by path within it
    std::uint64_t vba_hash = 0;                      // of those paths and bytes
    std::string company;                             // of the document summary information
    bool workbook_protected = false;                 // structure or windows
    bool revision_log = false;                       // a shared workbook's "Revision Log"
    int custom_views = 0;                            // the workbook's custom views
};

// The names of the workbook's sheets as the user sees them, in order.
std::vector<std::string> sheet_names(const XlsFacts& facts);

// A cell's name ("B7") from its (row, column), both from 0.
std::string cell_name(std::pair<int, int> at);

// Whether the file is a legacy .xls workbook (any case).
bool is_xls(const std::filesystem::path& workbook);

// Throws PackageError, saying why in Japanese, when the source is not a
// readable .xls workbook. Encrypted workbooks give only their format and
// encryption. Cells are read only when asked for.
XlsFacts read_xls_facts(const Source& source, bool with_cells = true);

// What the saved workbook lost that the original had, in a stable order:
// its format or encryption, sheets' types, the VBA project, embedded
// objects, conditional formats, validations, print areas and titles, filter
// ranges, comment authors, custom views, the revision log, protected ranges,
// pivot tables. Sheets are matched by name; sheet names and cell values are
// not compared (a macro may change them). Empty when the original cannot be
// read.
std::vector<Finding> check_xls_save(const Source& original, const Source& saved);
// The same against the saved workbook as read already.
std::vector<Finding> check_xls_save(const Source& original, const XlsFacts& saved);
std::vector<Finding> check_xls_save(const XlsFacts& original, const XlsFacts& saved);

}  // namespace orvalde::save_check
