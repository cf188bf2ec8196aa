// Small workbooks for the save check, made at test time, and edits of their
// parts that stand in for what an engine's save does to them.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace orvalde::testing {

// A sound workbook with something of every kind the check looks at:
// sheet 集計 — B1: IF(A1="x(y",'別 シート'!A1,SUM(B4:B6)), a comment by 山田
// on A1, table Table1 on B3:E8 (Item, Price#, Qty, Double = [@Qty]*2, a
// total row with SUBTOTAL(109,[Price'#]) in C8), a picture in the header,
// validation on G1:G5 (whole, lessThan), conditional format on H1:H5
// (cellIs, greaterThan); sheet 別 シート — an autofilter on A1:B10 with
// "not equal to blank"; the name Total = 集計!$B$4:$B$6; with
// `read_only_recommended`, the recommendation to open it read-only. `folder`
// gets the picture file too.
std::filesystem::path write_sample_workbook(const std::filesystem::path& folder, const std::string& name = "book.xlsx",
                                            bool read_only_recommended = false);

// A workbook as a Japanese office writes one: sheets 表紙 and データ, whose
// cells (売上, 数量 and a number; text of Latin letters) are in `font`, with
// the Japanese character set when `japanese_charset`.
std::filesystem::path write_font_workbook(const std::filesystem::path& path, const std::string& font,
                                          bool japanese_charset);

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view bytes);

// Reads, changes and writes back one part of a package; throws when the part
// is missing.
std::string read_part(const std::filesystem::path& package, const std::string& part);
void edit_part(const std::filesystem::path& package, const std::string& part,
               const std::function<void(std::string&)>& edit);
void remove_part(const std::filesystem::path& package, const std::string& part);
// Adds a part (the package's content types and relationships are the caller's).
void add_part(const std::filesystem::path& package, const std::string& part, const std::string& bytes);

// Replaces the first `from` in `text`; throws when there is none, so that a
// fixture that no longer has what an edit expects fails loudly.
void replace_once(std::string& text, std::string_view from, std::string_view to);

}  // namespace orvalde::testing
