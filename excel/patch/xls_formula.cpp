#include "excel/patch/xls_formula.hpp"

#include "excel/patch/xls_records.hpp"
#include "excel/save_check/biff.hpp"
#include "excel/save_check/compound_file.hpp"
#include "text/package.hpp"

#include <algorithm>
#include <map>
#include <tuple>

namespace orvalde::patch {

namespace {

namespace biff = save_check::biff;

// The tokens of a FORMULA record's data: cce at 20, rgce after it.
std::optional<std::string> tokens_of(std::string_view data) {
    if (data.size() < 22) return std::nullopt;
    const std::size_t length = biff::u16(data, 20);
    if (data.size() < 22 + length) return std::nullopt;
    return std::string(data.substr(22, length));
}

}  // namespace

bool needs_xls_tokens(const std::vector<SheetWrites>& sheets) {
    return std::any_of(sheets.begin(), sheets.end(), [](const SheetWrites& s) {
        return std::any_of(s.cells.begin(), s.cells.end(),
                           [](const CellWrite& c) { return c.formula == CellWrite::Formula::set; });
    });
}

std::optional<std::string> take_xls_tokens(std::string_view engine_xls, std::vector<SheetWrites>& sheets) {
    std::string stream;
    try {
        const save_check::CompoundFile file(save_check::Source{engine_xls});
        const auto found = file.stream("Workbook");
        if (!found) return "the engine's copy has no workbook stream";
        stream = *found;
    } catch (const package::PackageError& e) {
        return std::string("the engine's copy: ") + e.what();
    }
    std::vector<biff::Record> records;
    biff::Reader reader(stream, 0);
    for (biff::Record r; reader.next(r);) records.push_back(r);
    std::map<std::uint32_t, std::string> sheet_at;  // BOF position -> sheet name
    for (const biff::Record& r : records) {
        if (r.type == biff::kEof) break;
        if (r.type != biff::kBoundSheet || r.data.size() < 8) continue;
        std::size_t at = 6;
        sheet_at.emplace(biff::u32(r.data, 0), biff::unicode_string(r.data, at, false));
    }
    std::map<std::tuple<std::string, std::uint32_t, std::uint32_t>, std::string> tokens;
    std::string sheet;
    int depth = 0;
    for (const biff::Record& r : records) {
        if (r.type == biff::kBof && depth++ == 0) {
            const auto found = sheet_at.find(static_cast<std::uint32_t>(r.offset));
            sheet = found == sheet_at.end() ? std::string() : found->second;
        }
        if (r.type == biff::kEof) --depth;
        if (r.type != biff::kFormula || depth != 1 || sheet.empty()) continue;
        if (auto found = tokens_of(r.data))
            tokens.emplace(std::make_tuple(sheet, biff::u16(r.data, 0), biff::u16(r.data, 2)), std::move(*found));
    }
    for (SheetWrites& s : sheets) {
        for (CellWrite& cell : s.cells) {
            if (cell.formula != CellWrite::Formula::set) continue;
            const auto found = tokens.find({s.sheet, cell.row, cell.column});
            if (found == tokens.end())
                return "no formula record in the engine's copy for " + s.sheet + "!" +
                       cell_reference(cell.row, cell.column);
            cell.xls_tokens = found->second;
        }
    }
    return std::nullopt;
}

namespace xls {

void check_tokens(std::string_view tokens) {
    std::size_t at = 0;
    auto need = [&](std::size_t bytes) {
        if (at + bytes > tokens.size()) throw Refusal{"a formula's tokens cut short"};
        at += bytes;
    };
    while (at < tokens.size()) {
        const auto token = static_cast<std::uint8_t>(tokens[at++]);
        // Operand tokens come in three classes (0x20, 0x40, 0x60) of one base.
        const std::uint8_t base = token >= 0x20 ? static_cast<std::uint8_t>((token & 0x1F) | 0x20) : token;
        if (token >= 0x03 && token <= 0x16) continue;  // operators, parentheses, a missing argument
        switch (base) {
            case 0x17: {  // a text: its length, its flags, its characters
                need(2);
                const std::size_t length = static_cast<std::uint8_t>(tokens[at - 2]);
                need((tokens[at - 1] & 0x01) ? 2 * length : length);
                continue;
            }
            case 0x19: {  // an attribute; CHOOSE's carries its jump table
                need(3);
                const auto kind = static_cast<std::uint8_t>(tokens[at - 3]);
                if (kind & 0x04) need(std::size_t{2} * (biff::u16(tokens, at - 2) + std::size_t{1}));
                continue;
            }
            case 0x1C:  // an error
            case 0x1D:  // a boolean
                need(1);
                continue;
            case 0x1E:  // an integer
                need(2);
                continue;
            case 0x1F:  // a number
                need(8);
                continue;
            default:
                break;
        }
        if (token < 0x20) throw Refusal{"a formula token this writer does not take"};
        switch (base) {
            case 0x21:  // a built-in function of fixed arguments
                need(2);
                if (biff::u16(tokens, at - 2) >= 0x00FF) throw Refusal{"a function that is not built in"};
                continue;
            case 0x22:  // a function of variable arguments; 255: an add-in's or a macro's
                need(3);
                if ((biff::u16(tokens, at - 2) & 0x7FFF) >= 0x00FF || (biff::u16(tokens, at - 2) & 0x8000))
                    throw Refusal{"a function that is not built in"};
                continue;
            case 0x24:  // a cell of this sheet
            case 0x2A:  // a deleted cell
            case 0x2C:  // a cell relative to the formula's
                need(4);
                continue;
            case 0x25:  // an area of this sheet
            case 0x2B:
            case 0x2D:
                need(8);
                continue;
            default:
                throw Refusal{"a formula that refers to the file's own tables (names, other sheets, arrays)"};
        }
    }
}

}  // namespace xls

}  // namespace orvalde::patch
