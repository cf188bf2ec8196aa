// A saved .xls workbook stream put right where the engine's save wrote it
// wrong: comment authors left blank, empty texts stored as formula results.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace orvalde::save_check {

// The saved BIFF8 workbook stream again, with each comment whose author the
// save left blank given the original's author, where the original has a
// comment of the same text in the same cell of the sheet of the same name.
// The records' positions that the stream stores (of each sheet, of its
// index's blocks) follow. Nothing when there is nothing to put back or either
// stream is not a readable, unencrypted BIFF8 workbook.
std::optional<std::string> with_comment_authors(std::string_view original, std::string_view saved);

// The cells of formulas by sheet name, (row, column) from 0.
using CellsBySheet = std::map<std::string, std::set<std::pair<int, int>>>;

// The saved BIFF8 workbook stream again, with the formulas at `cells` storing
// an empty text as their result where the save stored a number, a truth
// value or an error in its place (the record keeps its length). Nothing
// when no record changes or the stream is not a readable BIFF8 workbook.
std::optional<std::string> with_empty_text_results(std::string_view saved, const CellsBySheet& cells);

}  // namespace orvalde::save_check
