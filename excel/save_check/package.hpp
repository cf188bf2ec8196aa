// Read access to the parts of an xlsx package: the program's one reader
// (text/package.hpp), under the names the save check uses.
#pragma once

#include "text/package.hpp"
#include "text/utf8.hpp"

#include <string>
#include <string_view>

namespace orvalde::save_check {

using package::attr;
using package::child;
using package::each;
using package::local;
using package::named;
using package::Package;
using package::PackageError;
using package::Relationship;

// Text escapes of the file format: _xHHHH_ stands for that UTF-16 unit.
inline std::string unescape_text(std::string_view s) { return unescape_xlsx_text(s); }

}  // namespace orvalde::save_check
