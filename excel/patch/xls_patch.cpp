#include "excel/patch/xls_patch.hpp"

#include "excel/patch/xls_records.hpp"
#include "excel/patch/xls_table.hpp"
#include "excel/save_check/compound_file.hpp"
#include "text/package.hpp"

#include <algorithm>
#include <map>
#include <unordered_map>

namespace orvalde::patch {

namespace {

namespace biff = save_check::biff;
using xls::Refusal;

bool in_cell_table(std::uint16_t type) {
    switch (type) {
        case biff::kFormula:
        case biff::kContinue:
        case biff::kMulRk:
        case biff::kMulBlank:
        case biff::kRString:
        case biff::kDbCell:
        case biff::kLabelSst:
        case biff::kBlank:
        case biff::kNumber:
        case biff::kLabel:
        case biff::kBoolErr:
        case biff::kString:
        case biff::kRow:
        case biff::kArray:
        case biff::kTable:
        case biff::kRk:
        case biff::kSharedFormula:
            return true;
        default:
            return false;
    }
}

struct BoundSheet {
    std::string name;
    std::size_t record;  // its index among the stream's records
    std::uint32_t bof;   // the stream position of the sheet's BOF
};

// What is written anew in one sheet.
struct SheetEdit {
    std::size_t index = 0, dimensions = 0;  // record indexes; 0: none
    std::size_t table_first = 0, table_last = 0;
    bool has_table = false;
    std::optional<xls::CellTable> table;
    std::size_t index_at = 0;  // where its INDEX went
    std::vector<std::size_t> dbcells;
};

std::vector<biff::Record> records_of(std::string_view stream, std::size_t& end) {
    std::vector<biff::Record> records;
    biff::Reader reader(stream, 0);
    biff::Record r;
    end = 0;
    while (reader.next(r)) {
        records.push_back(r);
        end = r.offset + 4 + r.data.size();
    }
    return records;
}

// The edit of the sheet whose BOF is record `bof`.
SheetEdit edit_of(const std::vector<biff::Record>& records, std::size_t bof, const std::vector<CellWrite>& cells,
                  xls::StringTable& strings) {
    if (biff::u16(records[bof].data, 2) != 0x0010) throw Refusal{"a sheet that is not a worksheet"};
    SheetEdit edit;
    xls::SheetLook look;
    int depth = 1;
    bool in_table = false;
    std::size_t i = bof + 1;
    for (; i < records.size() && depth > 0; ++i) {
        const biff::Record& r = records[i];
        if (r.type == biff::kBof) ++depth;
        if (r.type == biff::kEof) --depth;
        if (depth != 1) {
            in_table = false;
            continue;
        }
        if (r.type == biff::kIndex) edit.index = i, look.has_index = true;
        if (r.type == biff::kDimensions) edit.dimensions = i;
        if (r.type == biff::kDefaultRowHeight) look.row_height = biff::u16(r.data, 2);
        if (r.type == biff::kColInfo)
            look.columns.push_back({biff::u16(r.data, 0), biff::u16(r.data, 2), biff::u16(r.data, 6)});
        // A CONTINUE goes with the record before it: a formula's text result, or a drawing's.
        const bool table_record = r.type == biff::kContinue ? in_table : in_cell_table(r.type);
        in_table = table_record;
        if (table_record) {
            if (!edit.has_table) edit.table_first = i;
            edit.has_table = true;
            edit.table_last = i;
        }
    }
    if (depth > 0) throw Refusal{"a sheet without its end"};
    if (edit.dimensions == 0 || (edit.has_table && edit.table_first < edit.dimensions))
        throw Refusal{"a sheet without its DIMENSIONS before its cells"};
    std::vector<biff::Record> table;
    if (edit.has_table)
        table.assign(records.begin() + static_cast<std::ptrdiff_t>(edit.table_first),
                     records.begin() + static_cast<std::ptrdiff_t>(edit.table_last + 1));
    edit.table.emplace(table, look);
    for (const CellWrite& cell : cells) edit.table->write(cell, strings);
    return edit;
}

// DIMENSIONS (BIFF8: first row, last row + 1, first column, last column + 1)
// widened to the written cells.
std::string dimensions_of(std::string record, const xls::CellTable::Extent& extent) {
    const std::string_view data = std::string_view(record).substr(4);
    const bool empty = biff::u32(data, 4) == 0 || biff::u16(data, 10) == 0;
    xls::set32(record, 4, empty ? extent.first_row : std::min(biff::u32(data, 0), extent.first_row));
    xls::set32(record, 8, empty ? extent.last_row : std::max(biff::u32(data, 4), extent.last_row));
    xls::set16(record, 12, empty ? extent.first_column : std::min(biff::u16(data, 8), extent.first_column));
    xls::set16(record, 14, empty ? extent.last_column : std::max(biff::u16(data, 10), extent.last_column));
    return record;
}

std::string patched(std::string_view original, const std::vector<SheetWrites>& sheets) {
    if (std::all_of(sheets.begin(), sheets.end(), [](const SheetWrites& s) { return s.cells.empty(); }))
        return std::string(original);
    const save_check::CompoundFile file(save_check::Source{original});
    const auto stream = file.stream("Workbook");
    if (!stream) throw Refusal{file.has("Book") ? "a workbook older than BIFF8" : "no workbook stream"};
    std::size_t end = 0;
    const std::vector<biff::Record> records = records_of(*stream, end);
    if (records.empty() || records[0].type != biff::kBof || biff::u16(records[0].data, 0) != 0x0600 ||
        biff::u16(records[0].data, 2) != 0x0005)
        throw Refusal{"a workbook stream that is not BIFF8"};

    std::vector<BoundSheet> bound;
    std::size_t sst = 0, sst_parts = 0, extsst = 0, globals_end = 0;
    for (std::size_t i = 1; i < records.size() && globals_end == 0; ++i) {
        const biff::Record& r = records[i];
        if (r.type == biff::kFilePass) throw Refusal{"an encrypted workbook"};
        if (r.type == biff::kBoundSheet) {
            std::size_t at = 6;
            bound.push_back({biff::unicode_string(r.data, at, false), i, biff::u32(r.data, 0)});
        }
        if (r.type == biff::kSst) {
            sst = i;
            sst_parts = 1;
            while (i + sst_parts < records.size() && records[i + sst_parts].type == biff::kContinue) ++sst_parts;
        }
        if (r.type == biff::kExtSst) extsst = i;
        if (r.type == biff::kEof) globals_end = i;
    }
    if (globals_end == 0) throw Refusal{"a workbook stream without its end"};
    std::unordered_map<std::size_t, std::size_t> index_at;  // stream position -> record index
    for (std::size_t i = 0; i < records.size(); ++i) index_at.emplace(records[i].offset, i);

    std::vector<std::string_view> sst_data;
    for (std::size_t k = 0; k < sst_parts; ++k) sst_data.push_back(records[sst + k].data);
    const std::uint16_t bucket = extsst ? std::max<std::uint16_t>(biff::u16(records[extsst].data, 0), 8) : 8;
    xls::StringTable strings(sst_data, bucket);

    std::map<std::size_t, SheetEdit> edits;  // by the BOF's record index
    for (const SheetWrites& sheet : sheets) {
        if (sheet.cells.empty()) continue;
        const auto found =
            std::find_if(bound.begin(), bound.end(), [&](const BoundSheet& b) { return b.name == sheet.sheet; });
        if (found == bound.end()) throw Refusal{"a sheet the file has not: " + sheet.sheet};
        const auto bof = index_at.find(found->bof);
        if (bof == index_at.end() || records[bof->second].type != biff::kBof) throw Refusal{"a sheet's position wrong"};
        if (edits.contains(bof->second)) throw Refusal{"a sheet written twice"};
        edits.emplace(bof->second, edit_of(records, bof->second, sheet.cells, strings));
    }
    if (!strings.changed() &&
        std::none_of(edits.begin(), edits.end(), [](const auto& e) { return e.second.table->changed(); }))
        return std::string(original);

    std::string out;
    out.reserve(stream->size() + 1024);
    std::unordered_map<std::size_t, std::size_t> moved;  // old record position -> new
    SheetEdit* edit = nullptr;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const biff::Record& r = records[i];
        moved.emplace(r.offset, out.size());
        auto copy = [&] { out.append(*stream, r.offset, 4 + r.data.size()); };
        if (r.type == biff::kBof) {
            const auto found = edits.find(i);
            edit = found == edits.end() ? nullptr : &found->second;
        }
        if (strings.changed() && sst_parts > 0 && i == sst) {
            out += strings.records(out.size());
            i += sst_parts - 1;
        } else if (strings.changed() && extsst != 0 && i == extsst) {
            continue;
        } else if (strings.changed() && sst_parts == 0 && i == globals_end) {
            out += strings.records(out.size());
            moved[r.offset] = out.size();
            copy();
        } else if (edit && i == edit->index) {
            edit->index_at = out.size();
            std::string data(r.data.substr(0, 16));
            data.resize(16 + 4 * edit->table->block_count(), '\0');
            if (const auto extent = edit->table->written_extent()) {
                const bool empty = biff::u32(data, 8) == 0;
                xls::set32(data, 4, empty ? extent->first_row : std::min(biff::u32(data, 4), extent->first_row));
                xls::set32(data, 8, empty ? extent->last_row : std::max(biff::u32(data, 8), extent->last_row));
            }
            out += xls::record(biff::kIndex, data);
        } else if (edit && i == edit->dimensions) {
            const auto extent = edit->table->written_extent();
            out += extent ? dimensions_of(std::string(*stream, r.offset, 4 + r.data.size()), *extent)
                          : std::string(*stream, r.offset, 4 + r.data.size());
            if (!edit->has_table) out += edit->table->records(out.size(), edit->dbcells);
        } else if (edit && edit->has_table && i == edit->table_first) {
            out += edit->table->records(out.size(), edit->dbcells);
            i = edit->table_last;
        } else {
            copy();
        }
    }
    out.append(*stream, end);

    auto new_position = [&](std::uint32_t old) -> std::optional<std::uint32_t> {
        const auto found = moved.find(old);
        if (found == moved.end()) return std::nullopt;
        return static_cast<std::uint32_t>(found->second);
    };
    for (const BoundSheet& sheet : bound) {
        const auto bof = new_position(sheet.bof);
        const auto at = new_position(static_cast<std::uint32_t>(records[sheet.record].offset));
        if (!bof || !at) throw Refusal{"a sheet's position lost"};
        xls::set32(out, *at + 4, *bof);
    }
    // INDEX: the position of DEFCOLWIDTH, then of each DBCELL.
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (records[i].type != biff::kIndex) continue;
        const auto at = new_position(static_cast<std::uint32_t>(records[i].offset));
        if (!at) continue;
        const std::size_t data = *at + 4;
        const std::size_t length = biff::u16(out, *at + 2);
        const SheetEdit* edited = nullptr;
        for (const auto& [bof, e] : edits)
            if (e.index == i) edited = &e;
        if (edited && edited->dbcells.size() != (length - 16) / 4) throw Refusal{"a sheet's index of row blocks"};
        for (std::size_t k = 12; k + 4 <= length; k += 4) {
            if (edited && k >= 16) {
                xls::set32(out, data + k, static_cast<std::uint32_t>(edited->dbcells.at((k - 16) / 4)));
            } else if (const auto now = new_position(biff::u32(out, data + k))) {
                xls::set32(out, data + k, *now);
            }
        }
    }
    // The stream keeps the name the file spells it with (names compare without case).
    std::string written = file.rewritten(nullptr, {{"Workbook", out}, {"WORKBOOK", out}, {"workbook", out}});
    if (save_check::CompoundFile(save_check::Source{std::string_view(written)}).stream("Workbook") != out)
        throw Refusal{"the workbook stream not written back"};
    return written;
}

}  // namespace

PatchResult patch_xls(std::string_view original, const std::vector<SheetWrites>& sheets) {
    try {
        return {patched(original, sheets), {}};
    } catch (const Refusal& refusal) {
        return {std::nullopt, refusal.why};
    } catch (const package::PackageError& e) {
        return {std::nullopt, e.what()};
    }
}

}  // namespace orvalde::patch
