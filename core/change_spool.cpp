/*
 * Spools cell changes to a temporary file as untagged binary records and reads them back from a
 * byte offset. The put overloads and Reader must handle the same fields in the same order, since
 * nothing in the file marks where a field begins. append returns the offset where its batch
 * starts; read needs that offset and the number of changes, because the file records neither.
 * Writing and reading share one stream, so both clear its error state and seek before they touch
 * it.
 */
#include "core/change_spool.hpp"

#include "text/private_files.hpp"

#include <stdexcept>
#include <system_error>

namespace orvalde {

namespace {

void put(std::string& out, std::uint32_t n) {
    // Lowest byte first whatever the machine's own order: 258 is written as 02 01 00 00.
    for (int i = 0; i < 4; ++i) out += static_cast<char>((n >> (8 * i)) & 0xFF);
}

void put(std::string& out, const std::string& s) {
    put(out, static_cast<std::uint32_t>(s.size()));
    out += s;
}

void put(std::string& out, const CellContent& cell) {
    put(out, cell.row);
    put(out, cell.column);
    // Two flags share one number: 3 means both a number and a date.
    put(out, (cell.is_number ? 1U : 0U) | (cell.is_date ? 2U : 0U));
    put(out, cell.value);
    put(out, cell.formula);
}

class Reader {
public:
    explicit Reader(std::istream& in) : in_(in) {}
    std::uint32_t number() {
        unsigned char b[4];
        if (!in_.read(reinterpret_cast<char*>(b), 4)) throw std::runtime_error("cut short");
        // The top byte is widened first, because 128 or more shifted by 24 does not fit a signed
        // int.
        return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
    }
    std::string text() {
        std::string s(number(), '\0');
        // An empty string has no bytes after its length, so the read is skipped.
        if (!s.empty() && !in_.read(s.data(), static_cast<std::streamsize>(s.size())))
            throw std::runtime_error("cut short");
        return s;
    }
    CellContent cell() {
        CellContent c;
        c.row = number();
        c.column = number();
        const std::uint32_t kind = number();
        c.is_number = (kind & 1U) != 0;
        c.is_date = (kind & 2U) != 0;
        c.value = text();
        c.formula = text();
        return c;
    }

private:
    std::istream& in_;
};

}  // namespace

std::unique_ptr<ChangeSpool> ChangeSpool::make() {
    try {
        auto spool = std::make_unique<ChangeSpool>(private_temp_folder() / ("changes-" + unpredictable_name()));
        if (spool->stream_.is_open()) return spool;
    } catch (const std::exception&) {
    }
    return nullptr;
}

ChangeSpool::ChangeSpool(std::filesystem::path file) : file_(std::move(file)) {
    stream_.open(file_, std::ios::in | std::ios::out | std::ios::binary | std::ios::trunc);
    if (!stream_.is_open()) return;
    make_private_file(file_);
#ifndef _WIN32
    // Open, it needs no name: nothing is left behind however the program ends.
    std::error_code ignored;
    std::filesystem::remove(file_, ignored);
    file_.clear();
#endif
}

ChangeSpool::~ChangeSpool() {
    // Closed before the removal below, which matters on Windows, where the file still has its
    // name.
    stream_.close();
    std::error_code ignored;
    if (!file_.empty()) std::filesystem::remove(file_, ignored);
}

std::optional<std::uint64_t> ChangeSpool::append(const std::vector<CellChange>& cells) {
    const std::uint64_t at = end_;
    std::string chunk;
    stream_.clear();
    stream_.seekp(static_cast<std::streamoff>(end_));
    for (const auto& c : cells) {
        put(chunk, c.sheet);
        put(chunk, c.cell);
        put(chunk, c.before);
        put(chunk, c.after);
        // Chunks go out once they reach 1 MiB, and the last change, recognised by its address,
        // pushes out the remainder. An empty batch writes nothing and returns the current end.
        if (chunk.size() >= (1U << 20) || &c == &cells.back()) {
            if (!stream_.write(chunk.data(), static_cast<std::streamsize>(chunk.size()))) return std::nullopt;
            end_ += chunk.size();
            chunk.clear();
        }
    }
    if (!stream_.flush()) return std::nullopt;
    return at;
}

void ChangeSpool::read(std::uint64_t at, std::size_t count, const std::function<void(const CellChange&)>& f) {
    stream_.clear();
    stream_.seekg(static_cast<std::streamoff>(at));
    Reader in(stream_);
    for (std::size_t i = 0; i < count; ++i) {
        CellChange c;
        c.sheet = in.text();
        c.cell = in.text();
        c.before = in.cell();
        c.after = in.cell();
        f(c);
    }
}

}  // namespace orvalde
