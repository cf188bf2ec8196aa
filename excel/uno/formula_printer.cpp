/*
 * Turns formulas from the engine's own grammar into the one of the Excel file format. A
 * FormulaPrinter holds two parsers made from the workbook's model: one reads formula text as the
 * engine's cells give it, the other prints tokens for the file. Printing a cell starts from the
 * tokens the cell already has, while formula text is first parsed into tokens, adjusted, and then
 * printed and tidied. The pass over both reads of the change report takes the second way for each
 * formula and replaces it in place.
 */
#include "excel/uno/formula_printer.hpp"

#include "excel/uno/uno_support.hpp"

#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/container/XNamed.hpp>
#include <com/sun/star/lang/XMultiServiceFactory.hpp>
#include <com/sun/star/sheet/AddressConvention.hpp>
#include <com/sun/star/sheet/FormulaLanguage.hpp>
#include <com/sun/star/sheet/FormulaMapGroup.hpp>
#include <com/sun/star/sheet/FormulaMapGroupSpecialOffset.hpp>
#include <com/sun/star/sheet/XFormulaOpCodeMapper.hpp>
#include <com/sun/star/sheet/XFormulaTokens.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>

#include <algorithm>
#include <map>
#include <optional>

namespace orvalde::uno {

using css::uno::Any;
using css::uno::Reference;
using css::uno::UNO_QUERY_THROW;

namespace {

// Makes a parser for one grammar: the language decides the names of functions and operators, the
// convention how references are written.
Reference<css::sheet::XFormulaParser> parser_for(const Reference<css::lang::XMultiServiceFactory>& factory,
                                                 const Reference<css::sheet::XFormulaOpCodeMapper>& mapper,
                                                 sal_Int32 language, sal_Int16 convention) {
    const Reference<css::sheet::XFormulaParser> parser(factory->createInstance("com.sun.star.sheet.FormulaParser"),
                                                       UNO_QUERY_THROW);
    namespace group = css::sheet::FormulaMapGroup;
    // The mapper gives its symbols by group, so the special ones and all the others are fetched
    // apart and joined into the one table the parser takes.
    auto map = mapper->getAvailableMappings(language, group::SPECIAL);
    const auto rest = mapper->getAvailableMappings(language, group::ALL_EXCEPT_SPECIAL);
    const sal_Int32 special = map.getLength();
    map.realloc(special + rest.getLength());
    // The array is asked for after realloc, which may have moved the elements; those already there
    // keep their places.
    std::copy(rest.begin(), rest.end(), map.getArray() + special);
    const Reference<css::beans::XPropertySet> properties(parser, UNO_QUERY_THROW);
    properties->setPropertyValue("FormulaConvention", Any(convention));
    properties->setPropertyValue("CompileEnglish", Any(true));
    properties->setPropertyValue("OpCodeMap", Any(map));
    return parser;
}

}  // namespace

FormulaPrinter::FormulaPrinter(const Reference<css::lang::XComponent>& model) {
    const Reference<css::lang::XMultiServiceFactory> factory(model, UNO_QUERY_THROW);
    const Reference<css::sheet::XFormulaOpCodeMapper> mapper(
        factory->createInstance("com.sun.star.sheet.FormulaOpCodeMapper"), UNO_QUERY_THROW);
    namespace language = css::sheet::FormulaLanguage;
    parser_ = parser_for(factory, mapper, language::OOXML, css::sheet::AddressConvention::XL_OOX);
    engine_parser_ = parser_for(factory, mapper, language::API, css::sheet::AddressConvention::OOO);
    const auto special = mapper->getAvailableMappings(language::API, css::sheet::FormulaMapGroup::SPECIAL);
    // The offset is an index into the special group, so the group must be longer than it.
    // Otherwise the operation stays -1, as does the one of "(" if its lookup fails.
    if (special.getLength() > css::sheet::FormulaMapGroupSpecialOffset::BAD)
        unknown_ = special[css::sheet::FormulaMapGroupSpecialOffset::BAD].Token.OpCode;
    const OUString open_name("(");
    const auto open = mapper->getMappings(css::uno::Sequence<OUString>(&open_name, 1), language::API);
    if (open.getLength() == 1) open_ = open[0].OpCode;
}

// Relative references in tokens are kept as distances, so `at` must be the cell's real address for
// them to print correctly.
std::string FormulaPrinter::print(const Reference<css::table::XCell>& cell, const css::table::CellAddress& at) const {
    const Reference<css::sheet::XFormulaTokens> tokens(cell, UNO_QUERY_THROW);
    std::string text = to_utf8(parser_->printFormula(tokens->getTokens(), at));
    if (text.starts_with('=')) text.erase(0, 1);
    return text;
}

std::string FormulaPrinter::as_excel_shows(const std::string& formula, const css::table::CellAddress& at) const {
    const bool array = formula.starts_with("{=") && formula.ends_with('}');
    // Only the braces go: "{=A1:A2*2}" becomes "=A1:A2*2" for the parser, and they are put back at
    // the end.
    const std::string inner = array ? formula.substr(1, formula.size() - 2) : formula;
    try {
        auto tokens = engine_parser_->parseFormula(to_ou(inner), at);
        auto* token = tokens.getArray();
        // An unknown name counts as a function only when "(" follows it directly, so the loop
        // stops one short of the end to look at the next token. "foo(1)" becomes "FOO(1)", and an
        // unknown name standing alone keeps its case.
        for (sal_Int32 i = 0; i + 1 < tokens.getLength(); ++i) {
            OUString name;
            if (token[i].OpCode == unknown_ && token[i + 1].OpCode == open_ && (token[i].Data >>= name))
                token[i].Data <<= name.toAsciiUpperCase();
        }
        const std::string text = to_utf8(parser_->printFormula(tokens, at));
        if (text.empty()) return formula;
        std::string out(array ? "{" : "");
        if (!text.starts_with('=')) out += '=';
        // The file marks newer functions "_xlfn.", which Excel does not show.
        bool quoted = false;
        // The marker is dropped only outside string literals: "_xlfn.CONCAT(A1)" becomes
        // "CONCAT(A1)", but the same letters in quotes stay. A doubled quote inside a literal
        // flips the flag twice and so changes nothing.
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '"') quoted = !quoted;
            if (!quoted && text.compare(i, 6, "_xlfn.") == 0) i += 6;
            if (i < text.size()) out += text[i];
        }
        if (array) out += '}';
        return out;
    } catch (const css::uno::Exception&) {
        return formula;
    }
}

void formulas_as_excel_shows(const Reference<css::lang::XComponent>& model, CellReads& reads) {
    // Made at the first formula found, so reads without formulas cost no parsers.
    std::optional<FormulaPrinter> printer;
    std::map<std::string, sal_Int16> index_of;
    const Reference<css::container::XIndexAccess> sheets(
        Reference<css::sheet::XSpreadsheetDocument>(model, UNO_QUERY_THROW)->getSheets(), UNO_QUERY_THROW);
    for (sal_Int32 i = 0; i < sheets->getCount(); ++i)
        index_of.emplace(to_utf8(Reference<css::container::XNamed>(sheets->getByIndex(i), UNO_QUERY_THROW)->getName()),
                         static_cast<sal_Int16>(i));
    for (auto* side : {&reads.before, &reads.after})
        for (auto& sheet : *side) {
            const auto found = index_of.find(sheet.name);
            // A read may name a sheet that the workbook does not have now; its formulas are then
            // printed as if on the first sheet.
            const sal_Int16 index = found == index_of.end() ? 0 : found->second;
            for (auto& cell : sheet.cells) {
                if (cell.formula.empty()) continue;
                if (!printer) printer.emplace(model);
                cell.formula = printer->as_excel_shows(
                    cell.formula, {index, static_cast<sal_Int32>(cell.column), static_cast<sal_Int32>(cell.row)});
            }
        }
}

}  // namespace orvalde::uno
