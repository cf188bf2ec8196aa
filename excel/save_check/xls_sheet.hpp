// One sheet's substream of a BIFF workbook stream: its objects, settings and
// cells.
#pragma once

#include "excel/save_check/biff.hpp"
#include "excel/save_check/xls_facts.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace orvalde::save_check {

struct XlsSheetContext {
    bool biff8 = true;
    const std::vector<std::string>* shared_strings = nullptr;  // the SST, for LABELSST
    const biff::CodePage* code_page = nullptr;                 // BIFF5's texts
};

// Reads the substream whose BOF is at `offset` of the workbook stream; the
// cells only when `cells` is given. Throws PackageError when there is no BOF
// there.
void read_xls_sheet(std::string_view stream, std::size_t offset, const XlsSheetContext& context, XlsSheet& sheet,
                    XlsSheetCells* cells);

}  // namespace orvalde::save_check
