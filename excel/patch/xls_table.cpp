/*
 * Holds one sheet's cell records as row blocks, puts single cells into them and gives the bytes
 * back. The constructor groups the records and refuses layouts on which the later binary searches
 * could not rely. A write looks for the record covering its place, or first makes a row and a
 * BLANK there; replace() then swaps that record for new ones and marks the block changed.
 * records() is called after the writes, copying unchanged blocks and rebuilding the DBCELL of
 * changed ones. A Refusal may come when the table is already partly changed, so the table should
 * not be used after one.
 */
#include "excel/patch/xls_table.hpp"

#include "excel/patch/xls_formula.hpp"

#include <algorithm>
#include <iterator>
#include <tuple>

namespace orvalde::patch::xls {

namespace biff = save_check::biff;

namespace {

// The records that hold cells themselves; the constructor reads their place from their first
// bytes. ROW, DBCELL and the records attached to a formula have branches of their own there, and a
// type that fits nowhere is refused.
bool is_cell(std::uint16_t type) {
    switch (type) {
        case biff::kFormula:
        case biff::kMulRk:
        case biff::kMulBlank:
        case biff::kRString:
        case biff::kLabelSst:
        case biff::kBlank:
        case biff::kNumber:
        case biff::kLabel:
        case biff::kBoolErr:
        case biff::kRk:
            return true;
        default:
            return false;
    }
}

// Records are kept with their 4-byte header, type then length, so an offset into a whole record is
// 4 more than the same offset into its data.
std::uint16_t type_of(const std::string& record) { return biff::u16(record, 0); }
// The view points into `record`, which has to outlive it and stay unmodified while the view is
// used.
std::string_view data_of(const std::string& record) { return std::string_view(record).substr(4); }

// The layout shared by single cells: row, column and format take data bytes 0 to 5, so the payload
// starts at data byte 6, which is byte 10 of the whole record.
std::string cell_record(std::uint16_t type, std::uint16_t row, std::uint16_t column, std::uint16_t format,
                        std::string_view payload) {
    std::string data;
    put16(data, row);
    put16(data, column);
    put16(data, format);
    data.append(payload);
    return record(type, data);
}

// The first token lies at byte 22 of a FORMULA's data: 6 bytes of place and format, 8 of result, 2
// of flags, 4 more and 2 for the tokens' length. A first token of 0x01 or 0x02 points to a formula
// kept elsewhere, and an attached SHRFMLA, ARRAY or TABLE may serve other cells too, so replace()
// does not overwrite such a formula.
bool is_shared_part(const std::string& formula, const std::vector<std::string>& attached) {
    const std::string_view data = data_of(formula);
    if (data.size() > 22 && (data[22] == 0x01 || data[22] == 0x02)) return true;  // tExp, tTbl
    return std::any_of(attached.begin(), attached.end(),
                       [](const std::string& r) { return type_of(r) != biff::kString; });
}

// A formula's result: its 8 bytes; a text result's STRING record added to `attached`.
std::string result_bytes(const CellWrite& write, bool was_bool, std::vector<std::string>& attached) {
    using Kind = CellWrite::Kind;
    std::string value;
    if (write.kind == Kind::number) {
        const double number = number_of(write.value);
        // A formula that gave a boolean keeps giving one when the new number is 0 or 1: TRUE
        // becomes 01 00 01 00 00 00 FF FF. Any other number is stored as its plain 8 bytes.
        value = was_bool && (number == 0 || number == 1) ? std::string{0x01, 0, static_cast<char>(number), 0, 0, 0}
                                                         : f64_bytes(number);
        // Six bytes can only be the boolean form, since a double has eight; the two FF bytes at
        // the end mark a result that is not a number.
        if (value.size() == 6) value += "\xFF\xFF";
    } else if (write.kind == Kind::error) {
        value = std::string{0x02, 0, static_cast<char>(error_code(write.value)), 0, 0, 0, '\xFF', '\xFF'};
    } else if (write.kind == Kind::text && write.value.empty()) {
        // An empty text has a result kind of its own, 0x03, and needs no STRING record.
        value = std::string{0x03, 0, 0, 0, 0, 0, '\xFF', '\xFF'};
    } else if (write.kind == Kind::text) {
        // The result only says that a text follows; the text itself goes into a STRING record,
        // which must come after the records already attached to the formula.
        value = std::string{0x00, 0, 0, 0, 0, 0, '\xFF', '\xFF'};
        attached.push_back(string_record(write.value));
    } else {
        throw Refusal{"a formula without a result"};
    }
    return value;
}

}  // namespace

// `block` is the block being filled, or null before the first record and after a DBCELL. It points
// into blocks_, which may move when it grows, so it is set anew at each emplace_back.
CellTable::CellTable(const std::vector<biff::Record>& records, const SheetLook& look) : look_(look) {
    Block* block = nullptr;
    for (const biff::Record& r : records) {
        std::string whole = record(r.type, r.data);
        if (r.type == biff::kRow) {
            // A ROW after cells starts a new block even without a DBCELL between them, so in a
            // stream without DBCELLs the blocks are split where rows follow cells.
            if (!block || !block->cells.empty()) block = &blocks_.emplace_back();
            block->rows.push_back({biff::u16(r.data, 0), std::move(whole)});
        } else if (r.type == biff::kDbCell) {
            if (!block) block = &blocks_.emplace_back();  // an empty block: kept as it is
            block->has_dbcell = true;
            block->dbcell = std::move(whole);
            block = nullptr;
        } else if (is_cell(r.type)) {
            // Row, column and format need 6 bytes; this check also makes reading the last column
            // from the final two bytes of a MULRK or MULBLANK possible.
            if (r.data.size() < 6) throw Refusal{"a cell record cut short"};
            if (!block) block = &blocks_.emplace_back();
            const std::uint16_t first = biff::u16(r.data, 2);
            const bool multiple = r.type == biff::kMulRk || r.type == biff::kMulBlank;
            // MULRK and MULBLANK cover a run of columns and name the last one in their final two
            // bytes; any other cell record covers just its own column.
            const std::uint16_t last = multiple ? biff::u16(r.data, r.data.size() - 2) : first;
            if (last < first) throw Refusal{"a cell record cut short"};
            block->cells.push_back({biff::u16(r.data, 0), first, last, std::move(whole), {}});
        } else if (r.type == biff::kSharedFormula || r.type == biff::kArray || r.type == biff::kTable ||
                   r.type == biff::kString || r.type == biff::kContinue) {
            // The attached records carry no link of their own that is read here: they belong to
            // the FORMULA directly before them, so they are kept with it and move with it.
            if (!block || block->cells.empty() || type_of(block->cells.back().record) != biff::kFormula)
                throw Refusal{"a formula's record away from its formula"};
            block->cells.back().attached.push_back(std::move(whole));
        } else {
            static constexpr char kHex[] = "0123456789ABCDEF";
            std::string type = "0x";
            for (int shift = 12; shift >= 0; shift -= 4) type += kHex[(r.type >> shift) & 0xF];
            throw Refusal{"a record among the cells: " + type};
        }
    }
    // write() and block_for_row() search rows and cells by halving, which needs both in ascending
    // order. Comparing one record's last column with the next one's first also rules out overlaps:
    // columns 2 to 5 followed by column 5 is refused.
    for (Block& b : blocks_) {
        for (std::size_t i = 1; i < b.rows.size(); ++i)
            if (b.rows[i - 1].row >= b.rows[i].row) throw Refusal{"rows out of order"};
        for (std::size_t i = 1; i < b.cells.size(); ++i)
            if (std::tie(b.cells[i - 1].row, b.cells[i - 1].last) >= std::tie(b.cells[i].row, b.cells[i].first))
                throw Refusal{"cells out of order"};
        if (!b.rows.empty() && !b.cells.empty() &&
            (b.cells.front().row < b.rows.front().row || b.cells.back().row > b.rows.back().row))
            throw Refusal{"cells away from their rows' block"};
        // The block's DBCELL is computed once from the unchanged records and compared with the
        // stream's. If they differ, the block can still be copied as it is, but records() refuses
        // it once a cell in it has changed.
        if (b.has_dbcell) b.dbcell_known = !b.rows.empty() && dbcell_of(b) == b.dbcell;
    }
}

std::size_t CellTable::block_count() const {
    return static_cast<std::size_t>(
        std::count_if(blocks_.begin(), blocks_.end(), [](const Block& b) { return b.has_dbcell; }));
}

// DBCELL: from itself back to the block's first ROW, then where each row's
// cells start (at the first cell of that row or a later one, or at the
// DBCELL), each from the one before, the first from the second ROW.
std::string CellTable::dbcell_of(const Block& block) {
    // The offsets are measured from the first ROW, so a block without one has nothing to measure
    // from.
    if (block.rows.empty()) throw Refusal{"a row block without rows"};
    std::size_t position = 0;
    for (const Row& row : block.rows) position += row.record.size();
    std::vector<std::pair<std::uint16_t, std::size_t>> first_cell;  // row, position
    // Cells are in row order, so a new entry is made only when the row number changes. The
    // attached records count towards the position as well, because they stand between the cells in
    // the stream.
    for (const Cell& cell : block.cells) {
        if (first_cell.empty() || first_cell.back().first != cell.row) first_cell.emplace_back(cell.row, position);
        position += cell.record.size();
        for (const auto& r : cell.attached) position += r.size();
    }
    std::string data;
    // Two ROWs of 20 bytes, each row with one NUMBER of 18 bytes: the cells start at 40 and 58 and
    // the DBCELL at 76. The data is then 76, followed by 40 - 20 = 20 for the first row and 58 -
    // 40 = 18 for the second.
    put32(data, static_cast<std::uint32_t>(position));
    std::size_t previous = block.rows.front().record.size();
    auto next = first_cell.begin();
    for (const Row& row : block.rows) {
        while (next != first_cell.end() && next->first < row.row) ++next;
        // A row without cells takes the start of the next row that has some, so that next row's
        // own difference becomes 0. With no later cells, the start is the DBCELL's position.
        const std::size_t start = next == first_cell.end() ? position : next->second;
        // Each difference has 16 bits in the record; a larger one would be cut off without notice,
        // so the block is refused.
        if (start - previous > 0xFFFF) throw Refusal{"a row block too big"};
        put16(data, static_cast<std::uint16_t>(start - previous));
        previous = start;
    }
    return record(biff::kDbCell, data);
}

// Blocks come out as rows, then cells with their attached records, then the DBCELL, the order the
// constructor reads. An unchanged block's DBCELL is copied even when the block has moved in the
// stream, because its offsets are relative.
std::string CellTable::records(std::size_t at, std::vector<std::size_t>& dbcells) const {
    std::string out;
    for (const Block& block : blocks_) {
        for (const Row& row : block.rows) out += row.record;
        for (const Cell& cell : block.cells) {
            out += cell.record;
            for (const auto& r : cell.attached) out += r;
        }
        if (!block.has_dbcell) continue;
        if (block.changed && !block.dbcell_known) throw Refusal{"a row block's index this writer does not know"};
        // The position is noted before the DBCELL is appended, so it is that of the record's
        // header, counted from the start of the stream.
        dbcells.push_back(at + out.size());
        out += block.changed ? dbcell_of(block) : block.dbcell;
    }
    return out;
}

// The ends are exclusive: a first write to row 4, column 2 gives rows 4 to 5 and columns 2 to 3.
// The extent only grows, and covers written cells, not those the stream already had.
void CellTable::widen(std::uint32_t row, std::uint16_t column) {
    if (!extent_) {
        extent_ = Extent{row, row + 1, column, static_cast<std::uint16_t>(column + 1)};
        return;
    }
    extent_->first_row = std::min(extent_->first_row, row);
    extent_->last_row = std::max(extent_->last_row, row + 1);
    extent_->first_column = std::min(extent_->first_column, column);
    extent_->last_column = std::max<std::uint16_t>(extent_->last_column, column + 1);
}

// Returns the block that has, or now has, a ROW for `row` covering `column`. The reference points
// into blocks_ and holds until the next block is inserted. The block is not marked changed here;
// replace() does that afterwards.
CellTable::Block& CellTable::block_for_row(std::uint16_t row, std::uint16_t column) {
    // A block closed by a DBCELL takes at most 32 rows; one without a DBCELL has no limit here.
    auto has_room = [](const Block& b) { return !b.has_dbcell || b.rows.size() < 32; };
    Block* chosen = nullptr;
    std::size_t new_block_at = blocks_.size();  // where a block of its own goes, when none has room
    for (std::size_t k = 0; k < blocks_.size(); ++k) {
        Block& b = blocks_[k];
        if (b.rows.empty() && b.cells.empty()) continue;
        if (b.rows.empty()) throw Refusal{"cells without rows"};
        // The row lies after this block, which is a candidate for now; a later block that also
        // ends before the row takes its place. A full block clears the candidate, so the row may
        // still go into the next block or one of its own.
        if (b.rows.back().row < row) {
            chosen = has_room(b) ? &b : nullptr;
            continue;
        }
        const auto found = std::lower_bound(b.rows.begin(), b.rows.end(), row,
                                            [](const Row& r, std::uint16_t n) { return r.row < n; });
        if (found != b.rows.end() && found->row == row) {
            // The row is there: its ROW covers the new column.
            std::string& record = found->record;
            // Bytes 6 and 8 of the whole record are the row's first column and the one after its
            // last. Writing column 7 into a row of columns 2 to 5 changes the second from 6 to 8.
            if (column < biff::u16(record, 6)) set16(record, 6, column);
            if (column >= biff::u16(record, 8)) set16(record, 8, static_cast<std::uint16_t>(column + 1));
            return b;
        }
        if (found != b.rows.begin()) {
            // Among the block's rows: it goes there or nowhere.
            chosen = has_room(b) ? &b : nullptr;
            // No new block can be put inside an existing one, so a full block here ends in the
            // refusal below.
            new_block_at = std::string::npos;
        } else if (!chosen) {
            // The row falls before this block's first, and no earlier block has room: it goes to
            // the front of this one, or into a new block just before it.
            chosen = has_room(b) ? &b : nullptr;
            new_block_at = k;
        }
        break;
    }
    if (!chosen && new_block_at != std::string::npos) {
        // Inserting may move all the blocks, so `chosen` is taken from the new position and not
        // from an earlier pointer.
        chosen = &*blocks_.emplace(blocks_.begin() + static_cast<std::ptrdiff_t>(new_block_at));
        chosen->has_dbcell = look_.has_index;
    }
    if (!chosen) throw Refusal{"a new row in a full row block"};
    std::string data;
    put16(data, row);
    put16(data, column);
    put16(data, static_cast<std::uint16_t>(column + 1));
    put16(data, look_.row_height);
    put16(data, 0);
    put16(data, 0);
    // These flags leave 0x0080 clear, so write() ignores the row's own format and looks to the
    // columns for a new cell.
    put16(data, 0x0100);
    put16(data, 0x000F);
    const auto at = std::lower_bound(chosen->rows.begin(), chosen->rows.end(), row,
                                     [](const Row& r, std::uint16_t n) { return r.row < n; });
    chosen->rows.insert(at, {row, record(biff::kRow, data)});
    return *chosen;
}

// The limits and the new formula's tokens are looked at before the table or the strings change.
void CellTable::write(const CellWrite& write, StringTable& strings) {
    if (write.row > 0xFFFF || write.column > 0xFF) throw Refusal{"a cell beyond the file format's sheet"};
    if (!write.number_format.empty()) throw Refusal{"a new number format"};
    if (write.formula == CellWrite::Formula::set) {
        if (write.xls_tokens.empty()) throw Refusal{"a new formula without its tokens"};
        check_tokens(write.xls_tokens);
    }
    const auto row = static_cast<std::uint16_t>(write.row);
    const auto column = static_cast<std::uint16_t>(write.column);
    for (Block& block : blocks_) {
        if (!block.rows.empty() && (row < block.rows.front().row || row > block.rows.back().row)) continue;
        // Finds the first record that starts after the place, so the one before it is the only one
        // that can cover it. For column 4 and a MULRK of columns 2 to 5, the search passes the
        // MULRK, the step back returns to it, and 4 <= 5 confirms it.
        auto found =
            std::upper_bound(block.cells.begin(), block.cells.end(), std::tie(row, column),
                             [](const auto& place, const Cell& c) { return place < std::tie(c.row, c.first); });
        if (found == block.cells.begin()) continue;
        --found;
        if (found->row != row || column > found->last) continue;
        replace(block, static_cast<std::size_t>(found - block.cells.begin()), write, strings);
        return;
    }
    if (write.kind == CellWrite::Kind::empty && write.formula == CellWrite::Formula::none) return;
    if (write.formula == CellWrite::Formula::kept) throw Refusal{"a formula where the file has none"};
    std::uint16_t format = 0x0F;
    Block* block = &block_for_row(row, column);
    const auto row_record =
        std::find_if(block->rows.begin(), block->rows.end(), [&](const Row& r) { return r.row == row; });
    // Byte 16 of the ROW holds its flags: with 0x0080 set, the row has a format of its own, in the
    // low 12 bits of the next field, and it wins over the column's.
    if (biff::u16(row_record->record, 16) & 0x0080) {
        format = biff::u16(row_record->record, 18) & 0x0FFF;
    } else {
        for (const auto& columns : look_.columns)
            if (columns.first <= column && column <= columns.last) format = columns.format;
    }
    const auto at = std::upper_bound(block->cells.begin(), block->cells.end(), std::tie(row, column),
                                     [](const auto& place, const Cell& c) { return place < std::tie(c.row, c.first); });
    const auto index = static_cast<std::size_t>(at - block->cells.begin());
    // A BLANK with the right format is put in first, so that replace() handles a new cell just
    // like one already there. The index is taken beforehand because the insertion invalidates the
    // iterator.
    block->cells.insert(at, {row, column, column, cell_record(biff::kBlank, row, column, format, {}), {}});
    replace(*block, index, write, strings);
}

void CellTable::replace(Block& block, std::size_t index, const CellWrite& write, StringTable& strings) {
    // A copy, not a reference: `data` points into it and is still read by `part` below, up to the
    // point where the cell in the block is erased.
    const Cell old = block.cells[index];
    const std::uint16_t type = type_of(old.record);
    const std::string_view data = data_of(old.record);
    const auto column = static_cast<std::uint16_t>(write.column);
    // The members of a MULRK are 6 bytes each, format then number, and those of a MULBLANK 2
    // bytes, format only, both from data byte 4. For column 4 of a MULRK starting at column 2, the
    // member is 2 and its format is at 4 + 12 = 16.
    const std::size_t member = column - old.first;
    const std::uint16_t format = type == biff::kMulRk      ? biff::u16(data, 4 + 6 * member)
                                 : type == biff::kMulBlank ? biff::u16(data, 4 + 2 * member)
                                                           : biff::u16(data, 4);
    Cell cell{old.row, column, column, {}, {}};
    using Kind = CellWrite::Kind;
    if (write.formula == CellWrite::Formula::kept) {
        if (type != biff::kFormula) throw Refusal{"a formula's result where the file has no formula"};
        const bool was_bool = biff::u16(data, 12) == 0xFFFF && data[6] == 0x01;
        // The old text result goes, with its continuation, while a shared or array formula's own
        // record stays; result_bytes() then adds a new STRING after it if the result is a text.
        for (const auto& r : old.attached)
            if (type_of(r) != biff::kString && type_of(r) != biff::kContinue) cell.attached.push_back(r);
        cell.record = old.record;
        // Exactly 8 bytes are exchanged for 8, so the length in the record's header stays right
        // and the tokens stay untouched.
        cell.record.replace(4 + 6, 8, result_bytes(write, was_bool, cell.attached));
    } else if (write.formula == CellWrite::Formula::set) {
        if (type == biff::kFormula && is_shared_part(old.record, old.attached))
            throw Refusal{"a formula over a shared or array formula"};
        // The old text's reference is given up here; index_of() counts the new one when a text is
        // written, so replacing one text with another leaves the total as it was.
        if (type == biff::kLabelSst) strings.drop_reference();
        // Always calculated: Excel computes it on opening.
        std::string payload = result_bytes(write, false, cell.attached);
        put16(payload, 0x0001);
        put32(payload, 0);
        put16(payload, static_cast<std::uint16_t>(write.xls_tokens.size()));
        payload += write.xls_tokens;
        cell.record = cell_record(biff::kFormula, old.row, column, format, payload);
    } else {
        if (type == biff::kFormula && is_shared_part(old.record, old.attached))
            throw Refusal{"a constant over a shared or array formula"};
        if (type == biff::kLabelSst) strings.drop_reference();
        const auto row = old.row;
        switch (write.kind) {
            case Kind::number: {
                const double number = number_of(write.value);
                const auto rk = rk_of(number);
                // In a BOOLERR, data byte 7 tells a boolean (0) from an error (1); only a boolean
                // stays one when 0 or 1 is written.
                const bool was_bool = type == biff::kBoolErr && data[7] == 0;
                std::string payload;
                if (was_bool && (number == 0 || number == 1)) {
                    // A number goes into an RK when it fits one exactly, except over a NUMBER
                    // record, which stays a NUMBER.
                    cell.record =
                        cell_record(biff::kBoolErr, row, column, format, std::string{static_cast<char>(number), 0});
                } else if (rk && type != biff::kNumber) {
                    put32(payload, *rk);
                    cell.record = cell_record(biff::kRk, row, column, format, payload);
                } else {
                    cell.record = cell_record(biff::kNumber, row, column, format, f64_bytes(number));
                }
                break;
            }
            case Kind::text: {
                std::string payload;
                put32(payload, strings.index_of(write.value));
                cell.record = cell_record(biff::kLabelSst, row, column, format, payload);
                break;
            }
            case Kind::error:
                cell.record = cell_record(biff::kBoolErr, row, column, format,
                                          std::string{static_cast<char>(error_code(write.value)), 1});
                break;
            case Kind::empty:
                // The cell is already blank, so the block stays unmarked and its records come out
                // as they were.
                if (type == biff::kMulBlank || type == biff::kBlank) return;
                cell.record = cell_record(biff::kBlank, row, column, format, {});
                break;
        }
    }
    // A record of several cells keeps the others in records of their own kind.
    std::vector<Cell> cells;
    // Keeps the columns `first` to `last` of the old record. Writing column 4 of a MULRK of
    // columns 2 to 5 leaves a MULRK of 2 and 3, the new cell, and a plain RK for column 5, since a
    // run of one becomes a single-cell record.
    auto part = [&](std::uint16_t first, std::uint16_t last) {
        if (first > last) return;
        const std::size_t width = type == biff::kMulRk ? 6 : 2;
        std::string members(data.substr(4 + width * (first - old.first), width * (last - first + 1u)));
        if (first == last) {
            cells.push_back({old.row,
                             first,
                             last,
                             type == biff::kMulRk
                                 ? cell_record(biff::kRk, old.row, first, biff::u16(members, 0),
                                               std::string_view(members).substr(2))
                                 : cell_record(biff::kBlank, old.row, first, biff::u16(members, 0), {}),
                             {}});
            return;
        }
        std::string payload;
        put16(payload, old.row);
        put16(payload, first);
        payload += members;
        put16(payload, last);
        cells.push_back({old.row, first, last, record(type, payload), {}});
    };
    const bool multiple = type == biff::kMulRk || type == biff::kMulBlank;
    // The pieces are added left, written cell, right, which keeps the block's cells in column
    // order. The comparison with the first column also keeps `column - 1` from going below 0.
    if (multiple && column > old.first) part(old.first, static_cast<std::uint16_t>(column - 1));
    cells.push_back(std::move(cell));
    if (multiple && column < old.last) part(static_cast<std::uint16_t>(column + 1), old.last);
    block.cells.erase(block.cells.begin() + static_cast<std::ptrdiff_t>(index));
    block.cells.insert(block.cells.begin() + static_cast<std::ptrdiff_t>(index), std::make_move_iterator(cells.begin()),
                       std::make_move_iterator(cells.end()));
    block.changed = true;
    changed_ = true;
    // Emptying a cell does not count towards the extent of cells that hold something.
    if (write.kind != Kind::empty) widen(write.row, column);
}

}  // namespace orvalde::patch::xls
