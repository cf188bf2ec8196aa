// The parts of a workbook's package beside its sheets that writing cells
// into them changes.
#pragma once

#include "excel/patch/sheet_places.hpp"

#include <map>
#include <set>
#include <string>

namespace orvalde::patch {

// Why a part cannot be written exactly: the workbook then goes to the
// engine's save.
struct PartRefused {
    std::string why;
};

// The calculation chain without the cells that lost their formula
// (`removed_by_id`: by the sheetId the chain names each sheet by). Throws
// PartRefused when it would not come out as it is, or be left empty.
std::string chain_without(const std::string& bytes, const std::map<std::string, std::set<Place>>& removed_by_id);

// The workbook part asking to be calculated on opening. Throws PartRefused
// when it would not come out as it is.
std::string calculated_on_load(const std::string& bytes);

}  // namespace orvalde::patch
