// What a file name says of a workbook: whether it is one, and of which kind.
// Every part of the program asks here, so that all take one name alike.
#pragma once

#include <filesystem>
#include <string_view>

namespace orvalde {

enum class WorkbookKind { none, xls, xlsx, xlsm, xlsb };

// The kind the name's extension gives (from its last full stop to its end),
// its ASCII letters in any case (BOOK.XLSX is an xlsx). A name whose full
// stops all stand at its start has no extension. Names that begin with "~$"
// are Excel's owner files of open workbooks, never workbooks.
WorkbookKind workbook_kind(std::string_view file_name);
// The same for the last part of a path.
WorkbookKind workbook_kind_of_path(const std::filesystem::path& path);

// Whether the name is a workbook of the run list: an .xls, .xlsx or .xlsm
// (an .xlsb is not), its extension in lower case, or with `any_case` in any
// case, as Excel opens them.
bool is_workbook_name(std::string_view file_name, bool any_case = false);

// Whether the kind is an xlsx package (a zip of XML parts): .xlsx, .xlsm.
constexpr bool is_package(WorkbookKind kind) { return kind == WorkbookKind::xlsx || kind == WorkbookKind::xlsm; }

}  // namespace orvalde
