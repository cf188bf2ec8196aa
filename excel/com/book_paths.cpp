/*
 * Compares workbook paths and converts them between the UTF-8 of the callers, the UTF-16 of
 * Windows and the quoted form used in messages.
 */
#include "excel/com/book_paths.hpp"

#include "excel/com/com_support.hpp"
#include "text/utf8.hpp"
#include "text/workbook_names.hpp"

#include <filesystem>
#include <system_error>

namespace orvalde::com {

bool same_text(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

bool same_file(const std::wstring& a, const std::wstring& b) {
    // Needs no disk access, and matches equal paths even when the file does not exist, where
    // equivalent would only report an error.
    if (same_text(a, b)) return true;
    std::error_code ec;
    return std::filesystem::equivalent(a, b, ec) && !ec;
}

std::wstring absolute_path(const std::string& utf8) {
    std::error_code ec;
    const std::filesystem::path p = std::filesystem::absolute(path_from_utf8(utf8), ec);
    return ec ? widen(utf8) : p.wstring();
}

bool has_xls_extension(const std::wstring& path) {
    return workbook_kind_of_path(std::filesystem::path(path)) == WorkbookKind::xls;
}

std::string named(const std::wstring& path) { return "「" + narrow(path) + "」"; }

}  // namespace orvalde::com
