/*
 * Packs sheets of cells into one flat block of bytes and unpacks them again, in two layouts: one
 * for SheetCells, one for SheetsValues. Neither block says which layout it has, so each must go to
 * its own decoder, and a field added or moved in an encoder must change in its decoder too.
 * Numbers are written in 4-byte pieces, low byte first, and texts as a length followed by their
 * bytes. The decoders read front to back through one Reader, which throws instead of reading past
 * the end, and they accept a block only when it is used up exactly.
 */
#include "excel/uno/cell_wire.hpp"

#include <bit>
#include <stdexcept>

namespace orvalde::uno {

namespace {

// Shifts rather than copying memory, so the bytes do not depend on the machine's byte order:
// 0x01020304 becomes 04 03 02 01.
void put(std::string& out, std::uint32_t n) {
    char b[4];
    for (int i = 0; i < 4; ++i) b[i] = static_cast<char>((n >> (8 * i)) & 0xFF);
    out.append(b, 4);
}

void put64(std::string& out, std::uint64_t n) {
    put(out, static_cast<std::uint32_t>(n & 0xFFFFFFFFU));
    put(out, static_cast<std::uint32_t>(n >> 32));
}

// The length counts bytes, not characters, and no terminator follows, so a text may hold zero
// bytes; "ab" takes 6 bytes.
void put(std::string& out, const std::string& s) {
    put(out, static_cast<std::uint32_t>(s.size()));
    out += s;
}

// Only views the bytes, which must outlive it. `at_` never passes the end, because need() runs
// before every advance.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::uint32_t number() {
        need(4);
        std::uint32_t n = 0;
        for (int i = 0; i < 4; ++i) n |= static_cast<std::uint32_t>(bytes_[at_ + i]) << (8 * i);
        at_ += 4;
        return n;
    }

    std::uint64_t number64() {
        // The low half is read in a statement of its own: C++ does not fix the order in which the
        // operands of | are evaluated, and two number() calls in one expression could swap the
        // halves.
        const std::uint64_t low = number();
        return low | (static_cast<std::uint64_t>(number()) << 32);
    }

    std::string text() {
        const std::uint32_t n = number();
        // Checked before the string is built, so a wrong length throws rather than reading beyond
        // the block.
        need(n);
        std::string s(reinterpret_cast<const char*>(bytes_.data() + at_), n);
        at_ += n;
        return s;
    }

    bool done() const { return at_ == bytes_.size(); }
    std::size_t left() const { return bytes_.size() - at_; }

private:
    void need(std::size_t n) const {
        // Subtracts instead of adding `n` to `at_`, a sum that could wrap round for a huge `n`.
        if (bytes_.size() - at_ < n) throw std::runtime_error("cells read in the engine: cut short");
    }

    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

// The values overlap because each group is read in its own place: kNumber and kDate are bits of a
// SheetCells cell's kind, kTooBig is a sheet's flag, and kText and kError are whole kinds in the
// values layout, where 0 means a number.
constexpr std::uint32_t kNumber = 1;
constexpr std::uint32_t kDate = 2;  // with kNumber
constexpr std::uint32_t kTooBig = 1;
constexpr std::uint32_t kText = 1;
constexpr std::uint32_t kError = 2;

// Bounds a count before memory is reserved or a loop runs on it. With 100 bytes left and 20 for
// each cell, 5 passes and 6 throws.
void check_count(std::uint32_t count, const Reader& in, std::size_t least_bytes_each) {
    if (count > in.left() / least_bytes_each) throw std::runtime_error("cells read in the engine: bad count");
}

}  // namespace

std::string encode_cells(const std::vector<SheetCells>& sheets) {
    std::string out;
    put(out, static_cast<std::uint32_t>(sheets.size()));
    for (const auto& sheet : sheets) {
        put(out, sheet.name);
        put(out, sheet.too_big ? kTooBig : 0);
        put(out, static_cast<std::uint32_t>(sheet.cells.size()));
        for (const auto& cell : sheet.cells) {
            put(out, cell.row);
            put(out, cell.column);
            // A plain number gives 1, a number that is a date 3, and a cell that is neither 0. The
            // value itself travels as text whatever the kind.
            put(out, (cell.is_number ? kNumber : 0) | (cell.is_date ? kDate : 0));
            put(out, cell.value);
            put(out, cell.formula);
        }
    }
    return out;
}

std::vector<SheetCells> decode_cells(std::span<const std::uint8_t> bytes) {
    Reader in(bytes);
    const std::uint32_t sheet_count = in.number();
    // Each sheet takes 12 bytes at least, each cell 20: a count beyond that is no count.
    check_count(sheet_count, in, 12);
    std::vector<SheetCells> sheets(sheet_count);
    for (auto& sheet : sheets) {
        sheet.name = in.text();
        sheet.too_big = in.number() == kTooBig;
        const std::uint32_t count = in.number();
        // The 20 bytes are five 4-byte numbers: row, column, kind and the lengths of two empty
        // texts.
        check_count(count, in, 20);
        sheet.cells.resize(count);
        for (auto& cell : sheet.cells) {
            cell.row = in.number();
            cell.column = in.number();
            const std::uint32_t kind = in.number();
            // Only the two known bits may be set, so anything above 3 is refused.
            if (kind > (kNumber | kDate)) throw std::runtime_error("cells read in the engine: bad kind");
            cell.is_number = (kind & kNumber) != 0;
            cell.is_date = (kind & kDate) != 0;
            cell.value = in.text();
            cell.formula = in.text();
        }
    }
    if (!in.done()) throw std::runtime_error("cells read in the engine: bytes left over");
    return sheets;
}

std::string encode_values(const SheetsValues& sheets) {
    std::string out;
    put(out, static_cast<std::uint32_t>(sheets.size()));
    for (const auto& [name, cells] : sheets) {
        put(out, name);
        put(out, static_cast<std::uint32_t>(cells.size()));
        for (const auto& [at, value] : cells) {
            put(out, static_cast<std::uint32_t>(at.first));
            put(out, static_cast<std::uint32_t>(at.second));
            // Error wins when both flags are set, so the decoded value has only is_error.
            if (value.is_error || value.is_text) {
                put(out, value.is_error ? kError : kText);
                put(out, value.text);
            } else {
                put(out, 0);
                // Sends the bits of the double, not a printed form, so the number comes back
                // exactly.
                put64(out, std::bit_cast<std::uint64_t>(value.number));
            }
        }
    }
    return out;
}

SheetsValues decode_values(std::span<const std::uint8_t> bytes) {
    Reader in(bytes);
    SheetsValues sheets;
    const std::uint32_t sheet_count = in.number();
    // A sheet takes at least 8 bytes here, its name's length and its cell count, as this layout
    // has no too_big flag.
    check_count(sheet_count, in, 8);
    for (std::uint32_t s = 0; s < sheet_count; ++s) {
        const std::string name = in.text();
        const std::uint32_t count = in.number();
        // The smallest cell is an error or empty text of 16 bytes: row, column, kind and a length
        // of 0. A number takes 20.
        check_count(count, in, 16);
        auto& cells = sheets[name];
        for (std::uint32_t i = 0; i < count; ++i) {
            const auto row = static_cast<int>(in.number());
            const auto column = static_cast<int>(in.number());
            save_check::EngineValue value;
            const std::uint32_t kind = in.number();
            if (kind == kText || kind == kError) {
                value.is_text = kind == kText;
                value.is_error = kind == kError;
                value.text = in.text();
            } else if (kind == 0) {
                value.number = std::bit_cast<double>(in.number64());
            } else {
                throw std::runtime_error("cells read in the engine: bad kind");
            }
            // encode_values walks a sorted map, so each cell belongs at the end and the hint saves
            // a search. Cells out of order would still land in their right place.
            cells.emplace_hint(cells.end(), std::pair{row, column}, std::move(value));
        }
    }
    if (!in.done()) throw std::runtime_error("cells read in the engine: bytes left over");
    return sheets;
}

}  // namespace orvalde::uno
