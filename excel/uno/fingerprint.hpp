// What a workbook holds besides its cells' contents, as the engine holds
// it: taken before and after the macros, so that a workbook whose macros
// changed only cells can have just those written into its file. Runs in the
// engine's process (the reader library); this header pulls in UNO.
#pragma once

#include <com/sun/star/lang/XComponent.hpp>
#include <com/sun/star/uno/Any.hxx>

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

Fingerprint fingerprint(const css::uno::Reference<css::lang::XComponent>& model);

// The name of the first fact that differs between the two, or "".
std::string first_difference(const Fingerprint& before, const Fingerprint& after);

}  // namespace orvalde::uno
