// Formulas printed in the file format's grammar, as Excel shows them: for
// the cells written into a workbook's file, and for the change report.
// This header pulls in UNO.
#pragma once

#include "excel/excel_host.hpp"

#include <com/sun/star/lang/XComponent.hpp>
#include <com/sun/star/sheet/XFormulaParser.hpp>
#include <com/sun/star/table/CellAddress.hpp>
#include <com/sun/star/table/XCell.hpp>

#include <string>

namespace orvalde::uno {

class FormulaPrinter {
public:
    explicit FormulaPrinter(const css::uno::Reference<css::lang::XComponent>& model);
    // The formula of `cell`, which is at `at`, without its "=".
    std::string print(const css::uno::Reference<css::table::XCell>& cell, const css::table::CellAddress& at) const;
    // A formula as the engine's cells give it ("=IF(A1;1;2)", "{=A1:A2*2}")
    // as Excel shows it ("=IF(A1,1,2)", "{=A1:A2*2}"); a function the engine
    // does not know, which it keeps in lower case, in capitals. One it cannot
    // read stays as it is.
    std::string as_excel_shows(const std::string& formula, const css::table::CellAddress& at) const;

private:
    css::uno::Reference<css::sheet::XFormulaParser> parser_;         // the file format's grammar
    css::uno::Reference<css::sheet::XFormulaParser> engine_parser_;  // the cells' own
    sal_Int32 unknown_ = -1;                                         // the operation of an unknown name
    sal_Int32 open_ = -1;                                            // of "("
};

// The formulas of both reads as Excel shows them, for the change report.
void formulas_as_excel_shows(const css::uno::Reference<css::lang::XComponent>& model, CellReads& reads);

}  // namespace orvalde::uno
