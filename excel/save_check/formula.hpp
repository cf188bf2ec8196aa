// Reading the text of a stored formula (the file's own notation, without the
// leading '='): whether it is well-formed, and which table columns it names.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvalde::save_check {

enum class FormulaFault {
    none,
    parenthesis,  // ( ) not matched
    bracket,      // [ ] not matched
    brace,        // { } not matched
    quote,        // a "text" or 'sheet name' left open
    foreign,      // an operator of another notation: the union '~' of the engine's own syntax
};

FormulaFault formula_fault(std::string_view formula);

// A structured reference: Table1[Column] or [Column] (the table the cell is
// in). Columns are unescaped ('# stands for #); special items such as
// [#This Row] are left out.
struct TableRef {
    std::string table;  // empty for the cell's own table
    std::vector<std::string> columns;
    friend bool operator==(const TableRef&, const TableRef&) = default;
};

// The structured references of a well-formed formula; external workbook
// references ([1]Sheet1!A1) are none.
std::vector<TableRef> table_refs(std::string_view formula);

}  // namespace orvalde::save_check
