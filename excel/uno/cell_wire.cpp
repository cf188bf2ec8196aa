#include "excel/uno/cell_wire.hpp"

#include <stdexcept>

namespace orvalde::uno {

namespace {

void put(std::string& out, std::uint32_t n) {
    char b[4];
    for (int i = 0; i < 4; ++i) b[i] = static_cast<char>((n >> (8 * i)) & 0xFF);
    out.append(b, 4);
}

void put(std::string& out, const std::string& s) {
    put(out, static_cast<std::uint32_t>(s.size()));
    out += s;
}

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

    std::string text() {
        const std::uint32_t n = number();
        need(n);
        std::string s(reinterpret_cast<const char*>(bytes_.data() + at_), n);
        at_ += n;
        return s;
    }

    bool done() const { return at_ == bytes_.size(); }
    std::size_t left() const { return bytes_.size() - at_; }

private:
    void need(std::size_t n) const {
        if (bytes_.size() - at_ < n) throw std::runtime_error("cells read in the engine: cut short");
    }

    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

constexpr std::uint32_t kNumber = 1;
constexpr std::uint32_t kTooBig = 1;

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
            put(out, cell.is_number ? kNumber : 0);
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
    if (sheet_count > in.left() / 12) throw std::runtime_error("cells read in the engine: bad count");
    std::vector<SheetCells> sheets(sheet_count);
    for (auto& sheet : sheets) {
        sheet.name = in.text();
        sheet.too_big = in.number() == kTooBig;
        const std::uint32_t count = in.number();
        if (count > in.left() / 20) throw std::runtime_error("cells read in the engine: bad count");
        sheet.cells.resize(count);
        for (auto& cell : sheet.cells) {
            cell.row = in.number();
            cell.column = in.number();
            cell.is_number = in.number() == kNumber;
            cell.value = in.text();
            cell.formula = in.text();
        }
    }
    if (!in.done()) throw std::runtime_error("cells read in the engine: bytes left over");
    return sheets;
}

}  // namespace orvalde::uno
