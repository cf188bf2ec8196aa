/*
 * Reads one sheet's records from its BOF to the matching EOF, counting objects, rules, views and
 * the like into the XlsSheet. When the caller wants cells, the records not counted here go on to
 * CellReader, which fills the cell map. A depth counter keeps the records of embedded charts out
 * of both. CellReader handles records one by one, but a formula's text result sits in a separate
 * STRING record, so it keeps that cell's position between calls and needs the records in stream
 * order.
 */
#include "excel/save_check/xls_sheet.hpp"

#include "excel/cell_text.hpp"
#include "excel/save_check/package.hpp"

#include <optional>
#include <utility>

namespace orvalde::save_check {

namespace {

using biff::u16;
using biff::u32;

// A missing byte reads as 0, so a BOOLERR record cut off before its value becomes FALSE.
std::uint8_t u8(std::string_view data, std::size_t at) {
    return at < data.size() ? static_cast<std::uint8_t>(data[at]) : 0;
}

// A chart adds to no counter here, since counting both its object and its nested BOF would give 2
// for one chart. Kinds not listed count as shapes.
void count_object(std::uint16_t kind, XlsSheet& sheet) {
    switch (kind) {
        case 0x05:
            break;  // a chart: counted by its substream
        case 0x06:
            ++sheet.text_boxes;
            break;
        case 0x08:
            ++sheet.pictures;
            break;
        case 0x19:
            ++sheet.notes;
            break;
        case 0x07:  // button
        case 0x0B:  // check box
        case 0x0C:  // option button
        case 0x0D:  // edit box
        case 0x0E:  // label
        case 0x0F:  // dialog frame
        case 0x10:  // spinner
        case 0x11:  // scroll bar
        case 0x12:  // list box
        case 0x13:  // group box
        case 0x14:  // drop-down list
            ++sheet.form_controls;
            break;
        default:
            ++sheet.shapes;
            break;
    }
}

XlsCell number_cell(double value, bool formula = false) { return {XlsCell::Kind::number, value, "", formula}; }
XlsCell text_cell(std::string text, bool formula = false) { return {XlsCell::Kind::text, 0, std::move(text), formula}; }
// Any nonzero byte is stored as 1.0, so equal truth values compare equal as numbers.
XlsCell bool_cell(std::uint8_t value, bool formula = false) {
    return {XlsCell::Kind::boolean, value != 0 ? 1.0 : 0.0, "", formula};
}
// Keeps the code as well as its name: 0x07 gives number 7 and text "#DIV/0!".
XlsCell error_cell(std::uint8_t code, bool formula = false) {
    return {XlsCell::Kind::error, static_cast<double>(code), error_name(ErrorNumbering::excel, code), formula};
}

// Keeps references to the context and the map, so both must outlive it. A second record for a cell
// replaces the first.
class CellReader {
public:
    CellReader(const XlsSheetContext& context, XlsSheetCells& cells) : context_(context), cells_(cells) {}

    void read(const biff::Record& r, biff::Reader& reader) {
        const std::string_view d = r.data;
        // Worked out for each record, but it means a cell only in those that begin with row and
        // column; STRING does not, and uses text_result_ instead.
        const std::pair<int, int> at{u16(d, 0), u16(d, 2)};
        if (r.type != biff::kString) text_result_.reset();
        switch (r.type) {
            case biff::kNumber:
                cells_[at] = number_cell(biff::f64(d, 6));
                break;
            case biff::kRk:
                cells_[at] = number_cell(biff::rk_number(u32(d, 6)));
                break;
            case biff::kMulRk:
                // After row and first column come 6-byte groups of format and RK value, then the
                // last column in 2 bytes. A 24-byte record holds (24 - 6) / 6 = 3 cells, and the
                // value of the second is at 4 + 6 + 2 = 12. The size test keeps the unsigned
                // subtraction from wrapping.
                for (std::size_t i = 0; d.size() >= 6 && i < (d.size() - 6) / 6; ++i)
                    cells_[{at.first, at.second + static_cast<int>(i)}] =
                        number_cell(biff::rk_number(u32(d, 4 + 6 * i + 2)));
                break;
            case biff::kLabelSst: {
                // An index beyond the shared strings gives an empty text cell rather than an
                // error.
                const std::size_t index = u32(d, 6);
                const auto& strings = *context_.shared_strings;
                cells_[at] = text_cell(index < strings.size() ? strings[index] : "");
                break;
            }
            case biff::kLabel:
            case biff::kRString:
                cells_[at] = text_cell(label_text(d));
                break;
            case biff::kBoolErr:
                // Byte 7 tells whether byte 6 is an error code or a truth value.
                cells_[at] = u8(d, 7) ? error_cell(u8(d, 6)) : bool_cell(u8(d, 6));
                break;
            case biff::kFormula:
                read_formula(d, at);
                break;
            case biff::kString:
                // Only the text is filled in; the kind and the formula mark set by read_formula
                // stay. A STRING with no cell waiting is passed over.
                if (text_result_) cells_[*text_result_].text = string_result(d, reader);
                text_result_.reset();
                break;
            default:
                break;
        }
    }

private:
    std::string label_text(std::string_view d) const {
        if (context_.biff8) {
            std::size_t at = 6;
            return biff::unicode_string(d, at, true);
        }
        // BIFF5 has a byte count at 6 and the characters from 8; substr shortens a count that runs
        // past the record, and the clamp keeps its start in range.
        return context_.code_page->decode(d.substr(std::min<std::size_t>(8, d.size()), u16(d, 6)));
    }

    // The cached result: a number, or a kind in its first byte when its last
    // two are 0xFFFF.
    void read_formula(std::string_view d, std::pair<int, int> at) {
        // Bytes 12 and 13 are the top of the 8-byte result. 0xFFFF there would make the double a
        // NaN, so ordinary numbers do not collide with the mark: 1.0 has 0x3FF0.
        if (u16(d, 12) != 0xFFFF) {
            cells_[at] = number_cell(biff::f64(d, 6), true);
            return;
        }
        switch (u8(d, 6)) {
            case 0:  // text, in the STRING record that follows
                // Stored at once, so the cell exists as a text formula even if no STRING fills it.
                cells_[at] = text_cell("", true);
                text_result_ = at;
                break;
            case 1:
                cells_[at] = bool_cell(u8(d, 8), true);
                break;
            case 2:
                cells_[at] = error_cell(u8(d, 8), true);
                break;
            // Kind 3 has no STRING record after it, so no position is kept.
            default:
                cells_[at] = text_cell("", true);
                break;  // an empty text
        }
    }

    std::string string_result(std::string_view d, biff::Reader& reader) const {
        if (!context_.biff8) return context_.code_page->decode(d.substr(std::min<std::size_t>(2, d.size()), u16(d, 0)));
        // A long result runs on into CONTINUE records, which are taken from the shared reader here
        // so that the sheet loop does not meet them.
        std::vector<std::string_view> parts{d};
        biff::Record next;
        while (reader.peek() == biff::kContinue && reader.next(next)) parts.push_back(next.data);
        biff::Segments segments(std::move(parts));
        return segments.unicode_string(true);
    }

    const XlsSheetContext& context_;
    XlsSheetCells& cells_;
    std::optional<std::pair<int, int>> text_result_;  // the formula whose STRING comes next
};

}  // namespace

// Counts are added to what sheet already holds, so it should come in fresh, with its name set for
// the error message. A null cells skips cell reading.
void read_xls_sheet(std::string_view stream, std::size_t offset, const XlsSheetContext& context, XlsSheet& sheet,
                    XlsSheetCells* cells) {
    biff::Reader reader(stream, offset);
    biff::Record r;
    if (!reader.next(r) || r.type != biff::kBof)
        throw PackageError("シート「" + sheet.name + "」の内容が見つかりません");
    std::optional<CellReader> cell_reader;
    if (cells) cell_reader.emplace(context, *cells);
    int depth = 1;  // substreams nest: an embedded chart's BOF ... EOF
    // Ends at the sheet's own EOF, where depth falls from 1 to 0, or quietly when the records run
    // out.
    while (depth > 0 && reader.next(r)) {
        if (r.type == biff::kBof) {
            // The sheet's own BOF was read before the loop, so a chart sheet does not count itself
            // as an embedded chart.
            if (depth == 1 && u16(r.data, 2) == biff::kChart) ++sheet.charts;
            ++depth;
            continue;
        }
        if (r.type == biff::kEof) {
            --depth;
            continue;
        }
        if (depth != 1) continue;
        const std::string_view d = r.data;
        switch (r.type) {
            case biff::kObj:
                // BIFF8 marks the arrows of filters and validation lists as the program's own.
                if (!(context.biff8 && (u16(d, 8) & 0x0100))) count_object(u16(d, 4), sheet);
                break;
            // Rules are counted, not the ranges they apply to: one range with three rules adds 3.
            case biff::kCf:
            case biff::kCf12:
                ++sheet.format_rules;
                break;
            case biff::kDv:
                ++sheet.validations;
                break;
            case biff::kUserSViewBegin:
                ++sheet.custom_views;
                break;
            case biff::kSxView:
                ++sheet.pivot_tables;
                break;
            case biff::kFeat:
                if (u16(d, 12) == 0x0002) ++sheet.protected_ranges;  // after its 12-byte frt header
                break;
            case biff::kProtect:
                // Plain assignment, so the last PROTECT record of the sheet decides.
                sheet.protected_sheet = u16(d, 0) != 0;
                break;
            case biff::kNote:
                if (context.biff8) {  // BIFF5's notes have no author
                    std::size_t at = 8;
                    sheet.comment_authors[{u16(d, 0), u16(d, 2)}] = biff::unicode_string(d, at, true);
                }
                break;
            default:
                // CellReader gets the same reader because it may take the CONTINUE records that
                // follow.
                if (cell_reader) cell_reader->read(r, reader);
                break;
        }
    }
}

}  // namespace orvalde::save_check
