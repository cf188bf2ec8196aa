/*
 * Classifies workbook names by extension alone, without opening the file. Both public tests cut
 * the extension with the same helper and map it through one lower-case table, so case matters only
 * in whether the text is lowered first.
 */
#include "text/workbook_names.hpp"

#include "text/utf8.hpp"

#include <string>

namespace orvalde {

namespace {

// The extension as written, "" for none.
std::string_view extension_of(std::string_view name) {
    if (name.starts_with("~$")) return {};
    const auto dot = name.rfind('.');
    // For "..xlsx" the last stop is at 1 and the first other character at 2, so there is no
    // extension; for "a.xlsx" they are at 1 and 0.
    if (dot == std::string_view::npos) return {};
    // Full stops only at the start ("..xlsx" style names have no extension).
    if (name.find_first_not_of('.') > dot) return {};
    return name.substr(dot);
}

std::string lower_ascii(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

WorkbookKind kind_of_extension(std::string_view ext) {
    if (ext == ".xls") return WorkbookKind::xls;
    if (ext == ".xlsx") return WorkbookKind::xlsx;
    if (ext == ".xlsm") return WorkbookKind::xlsm;
    if (ext == ".xlsb") return WorkbookKind::xlsb;
    return WorkbookKind::none;
}

}  // namespace

WorkbookKind workbook_kind(std::string_view file_name) {
    return kind_of_extension(lower_ascii(extension_of(file_name)));
}

WorkbookKind workbook_kind_of_path(const std::filesystem::path& path) {
    return workbook_kind(path_to_utf8(path.filename()));
}

bool is_workbook_name(std::string_view file_name, bool any_case) {
    const std::string_view ext = extension_of(file_name);
    // Without any_case, "BOOK.XLSX" maps to none here, though workbook_kind calls it xlsx.
    const WorkbookKind kind = kind_of_extension(any_case ? lower_ascii(ext) : std::string(ext));
    return kind != WorkbookKind::none && kind != WorkbookKind::xlsb;
}

}  // namespace orvalde
