#include "excel/uno/engine_state.hpp"

#include "excel/uno/uno_support.hpp"

#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/container/XNamed.hpp>
#include <com/sun/star/sheet/XCalculatable.hpp>
#include <com/sun/star/sheet/XCellRangeAddressable.hpp>
#include <com/sun/star/sheet/XCellRangeData.hpp>
#include <com/sun/star/sheet/XSheetCellCursor.hpp>
#include <com/sun/star/sheet/XSpreadsheet.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <com/sun/star/sheet/XUsedAreaCursor.hpp>

namespace orvalde::uno {

using css::uno::Reference;
using css::uno::UNO_QUERY_THROW;

std::vector<std::string> sheet_names_of(const Reference<css::lang::XComponent>& model) {
    std::vector<std::string> names;
    const Reference<css::sheet::XSpreadsheetDocument> doc(model, UNO_QUERY_THROW);
    for (const auto& name : doc->getSheets()->getElementNames()) names.push_back(to_utf8(name));
    return names;
}

save_check::EngineState engine_state(const Reference<css::lang::XComponent>& model, bool values) {
    save_check::EngineState state;
    state.sheet_names = sheet_names_of(model);
    if (!values) return state;
    const Reference<css::sheet::XSpreadsheetDocument> doc(model, UNO_QUERY_THROW);
    const Reference<css::container::XIndexAccess> sheets(doc->getSheets(), UNO_QUERY_THROW);
    for (sal_Int32 i = 0; i < sheets->getCount(); ++i) {
        const Reference<css::sheet::XSpreadsheet> sheet(sheets->getByIndex(i), UNO_QUERY_THROW);
        const std::string name = to_utf8(Reference<css::container::XNamed>(sheet, UNO_QUERY_THROW)->getName());
        const Reference<css::sheet::XSheetCellCursor> cursor = sheet->createCursor();
        const Reference<css::sheet::XUsedAreaCursor> used(cursor, UNO_QUERY_THROW);
        used->gotoStartOfUsedArea(false);
        used->gotoEndOfUsedArea(true);
        const auto area = Reference<css::sheet::XCellRangeAddressable>(cursor, UNO_QUERY_THROW)->getRangeAddress();
        const auto data = Reference<css::sheet::XCellRangeData>(cursor, UNO_QUERY_THROW)->getDataArray();
        auto& cells = state.values[name];
        for (sal_Int32 r = 0; r < data.getLength(); ++r)
            for (sal_Int32 c = 0; c < data[r].getLength(); ++c) {
                save_check::EngineValue value;
                OUString text;
                if (data[r][c] >>= value.number) {
                } else if (data[r][c] >>= text) {
                    if (text.isEmpty()) continue;
                    value.is_text = true;
                    value.text = to_utf8(text);
                } else {
                    continue;
                }
                cells[{area.StartRow + r, area.StartColumn + c}] = std::move(value);
            }
    }
    return state;
}

void recalculate(const Reference<css::lang::XComponent>& model) {
    Reference<css::sheet::XCalculatable>(model, UNO_QUERY_THROW)->calculateAll();
}

}  // namespace orvalde::uno
