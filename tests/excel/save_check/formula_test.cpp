/*
 * Runs formula_fault and table_refs over tables of formula text, written without the leading
 * equals sign, and compares each answer with the one listed beside it. The first table is about
 * pairs that must close: parentheses, quotes, brackets and braces. The second is about which table
 * columns a formula names. Rows do not depend on each other, and a failing row prints its formula.
 */
#include "excel/save_check/formula.hpp"

#include <gtest/gtest.h>

namespace orvalde::save_check {
namespace {

struct FaultCase {
    const char* formula;
    FormulaFault fault;
};

TEST(FormulaTest, TellsWellFormedFromBroken) {
    // Where two kinds are open at once the inner one is reported: in SUM({1,2) the closing
    // parenthesis arrives while the brace is open, so the fault is brace.
    const FaultCase cases[] = {
        {"SUM(A1:A3)", FormulaFault::none},
        {"SUM(A1:A3))", FormulaFault::parenthesis},
        {"SUM(A1:A3", FormulaFault::parenthesis},
        {")(", FormulaFault::parenthesis},
        // Quotes hide what is inside them; a doubled quote stands for itself.
        {"IF(A1=\"x(y\",1,2)", FormulaFault::none},
        {"\"a\"\"b\"", FormulaFault::none},
        {"IF(A1=\"x(y,1,2)", FormulaFault::quote},
        {"'My (sheet'!A1+'It''s'!B2", FormulaFault::none},
        {"'My sheet!A1", FormulaFault::quote},
        // Inside brackets ' escapes the next character.
        {"SUBTOTAL(109,[Column'#])", FormulaFault::none},
        {"SUBTOTAL(109,[Column''])", FormulaFault::none},
        {"SUBTOTAL(109,[Column'[])", FormulaFault::none},
        {"SUBTOTAL(109,[Column']])", FormulaFault::none},
        {"SUBTOTAL(109,[column'#]))", FormulaFault::parenthesis},
        {"SUBTOTAL(109,[column'']))", FormulaFault::parenthesis},
        {"SUBTOTAL(109,[Column[])", FormulaFault::bracket},
        {"SUM(Table1[[#This Row],[A]:[B]])", FormulaFault::none},
        {"SUM(Table1[[#This Row],[A]:[B])", FormulaFault::bracket},
        {"A1]", FormulaFault::bracket},
        {"SUM({1,2;3,4})", FormulaFault::none},
        {"SUM({1,2)", FormulaFault::brace},
        {"SUM({1,2}})", FormulaFault::brace},
        {"[1]Sheet1!A1+'C:\\x\\[Book (1).xlsx]Sheet1'!A1", FormulaFault::none},
        {"", FormulaFault::none},
    };
    for (const auto& c : cases) EXPECT_EQ(formula_fault(c.formula), c.fault) << c.formula;
}

struct RefCase {
    const char* formula;
    std::vector<TableRef> refs;
};

TEST(FormulaTest, FindsTableColumnsNamed) {
    // Column names are expected unescaped, so [Column''] gives Column', and a range gives its two
    // ends, not the columns between. The table name is empty when the formula has none. Items such
    // as #All are not columns.
    const RefCase cases[] = {
        {"SUBTOTAL(109,[Column'#])", {{"", {"Column#"}}}},
        {"SUBTOTAL(109,[Column''])+SUBTOTAL(109,[Column']])", {{"", {"Column'"}}, {"", {"Column]"}}}},
        {"SUM(Table1[[#This Row],[Column1]:[Column3]])", {{"Table1", {"Column1", "Column3"}}}},
        {"[[#This Row],Qty]*2", {{"", {"Qty"}}}},
        {"[@Qty]*2+売上[@[Unit Price]]", {{"", {"Qty"}}, {"売上", {"Unit Price"}}}},
        {"COUNTA(Table1[#All])", {{"Table1", {}}}},
        {"[1]Sheet1!A1+[Book.xlsx]Sheet1!A1", {}},
        {"\"[x]\"&'[a]b'!A1", {}},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(table_refs(c.formula) == c.refs) << c.formula;
    }
}

}  // namespace
}  // namespace orvalde::save_check
