// Custom document properties (docProps/custom.xml) as the original had them.
// The engine keeps their names and values but drops empty texts and links to
// cells, and writes every number as a double.
#pragma once

#include "excel/save_check/package.hpp"

#include <map>
#include <string>

namespace orvalde::save_check {

// The saved package's custom properties part with each property whose value
// the save kept (a macro may change or delete others) put back as the
// original had it; when the save kept them all, the original's part as it
// was, empty texts included. By part name; empty when nothing changes or
// either package has no such part. Throws PackageError when a part does not
// read.
std::map<std::string, std::string> custom_properties_restored(const Package& original, const Package& saved);

}  // namespace orvalde::save_check
