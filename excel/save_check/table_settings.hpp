// What the engine drops from the tables (list objects) of an xlsx package
// and the program puts back from the original: a table's style (its name and
// which stripes and columns it shows) and its columns' totals row labels and
// functions, and their calculated and totals row formulas.
#pragma once

#include "excel/save_check/package.hpp"

#include <map>
#include <string>

namespace orvalde::save_check {

// The saved package's table parts with what the engine dropped put back, by
// part name; only the parts that change. A table is matched by name, and only
// where it covers the same range with the same columns as in the original (a
// macro may resize or rename it). Throws PackageError when a part does not read.
std::map<std::string, std::string> tables_with_settings(const Package& original, const Package& saved);

// What a table part says of its style and totals row, and which of its
// columns have formulas, for the check: "" for a table with none of these.
std::string table_settings(pugi::xml_node table);

}  // namespace orvalde::save_check
