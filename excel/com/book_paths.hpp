// The workbook paths the backend is given, as it compares and names them.
// Paths are compared as given, never with the names Excel reports.
#pragma once

#include <string>

namespace orvalde::com {

// Equal text, ignoring case as Windows file names do.
bool same_text(const std::wstring& a, const std::wstring& b);
// Two paths we were given name the same file (any spelling of it).
bool same_file(const std::wstring& a, const std::wstring& b);
// The UTF-8 path made absolute (from the working folder), UTF-16.
std::wstring absolute_path(const std::string& utf8);
bool has_xls_extension(const std::wstring& path);
// "「<path>」" for messages.
std::string named(const std::wstring& path);

}  // namespace orvalde::com
