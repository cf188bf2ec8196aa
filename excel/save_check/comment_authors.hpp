// Comment authors the engine blanks on every save: it does not read them
// from an xlsx file and writes " " for every comment. The program puts them
// back from the original where that is faithful.
#pragma once

#include "excel/save_check/package.hpp"

#include <map>
#include <string>
#include <vector>

namespace orvalde::save_check {

// The comments parts of `saved` with their blanked authors put back, by part
// name; only the parts that change. A comment gets its original author back
// when the original had a comment with a non-blank author in the same cell
// of the same sheet and with the same text: a comment a macro rewrote or
// added keeps what the engine wrote. Throws PackageError when a part does
// not read.
std::map<std::string, std::string> comments_with_authors(const Package& original, const Package& saved);

// The cells that have a comment ("B2"), by sheet name; reads only the
// comments parts. Throws PackageError when a part does not read.
std::map<std::string, std::vector<std::string>> comment_cells(const Package& package);

}  // namespace orvalde::save_check
