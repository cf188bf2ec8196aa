// Comment authors of an .xls workbook stream, which the engine's save leaves
// blank, put back from the original.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvalde::save_check {

// The saved BIFF8 workbook stream again, with each comment whose author the
// save left blank given the original's author, where the original has a
// comment of the same text in the same cell of the sheet of the same name.
// The records' positions that the stream stores (of each sheet, of its
// index's blocks) follow. Nothing when there is nothing to put back or either
// stream is not a readable, unencrypted BIFF8 workbook.
std::optional<std::string> with_comment_authors(std::string_view original, std::string_view saved);

}  // namespace orvalde::save_check
