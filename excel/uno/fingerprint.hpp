// What a workbook holds besides its cells' contents, as the engine holds
// it: taken before and after the macros, so that a workbook whose macros
// changed only cells can have just those written into its file. Runs in the
// engine's process (the reader library); this header pulls in UNO.
#pragma once

#include "excel/excel_host.hpp"

#include <com/sun/star/lang/XComponent.hpp>
#include <com/sun/star/uno/Any.hxx>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace orvalde::uno {

// Facts by name: the sheets (names, order, visibility, colour, protection,
// page style), each sheet's row heights and column widths and hidden flags
// over its used area, its formats (the ranges of equal formatting and each
// one's font, fill, borders, alignment, number format, protection,
// validation), merged areas, conditional formats, comments, drawings and
// charts, print areas and names; the workbook's names, database ranges,
// settings and document properties.
using Fingerprint = std::vector<std::pair<std::string, css::uno::Any>>;

// Where the time of one goes, in milliseconds by part (for a benchmark).
using FingerprintTimes = std::map<std::string, double>;

// `before`: the workbook's fingerprint before the macros, when this one is
// to be compared with it (rows beyond the used area are compared as far).
Fingerprint fingerprint(const css::uno::Reference<css::lang::XComponent>& model, FingerprintTimes* times = nullptr,
                        const Fingerprint* before = nullptr);

// The name of the first fact that differs between the two, or "".
std::string first_difference(const Fingerprint& before, const Fingerprint& after);

// A number format the engine gave a cell the macros wrote (a date written
// takes a date format), in the file format's own code.
struct WrittenFormat {
    std::string sheet;
    sal_Int32 row = 0;
    sal_Int32 column = 0;
    std::string code;
};

// As first_difference, but a sheet whose number formats changed only on the
// cells the macros wrote (`changed`, as changed_cells gives them), each to a
// format the file format can hold, differs in nothing: those cells and their
// formats are added to `formats`.
std::string first_difference(const css::uno::Reference<css::lang::XComponent>& model, const Fingerprint& before,
                             const Fingerprint& after, const CellReads& changed, std::vector<WrittenFormat>& formats);

}  // namespace orvalde::uno
