/*
 * Hashes and copies files and looks after the temporary ones placed beside workbooks. Facts and
 * copies share one chunked read, read_through, so a copy's size and hash come from the very bytes
 * handed to the writer. The names unused_beside makes follow a pattern that
 * remove_copies_left_beside relies on to find leftovers, so the two must change together. Stream
 * failures are taken from errno, which is cleared before a stream is opened.
 */
#include "core/backup_store.hpp"

#include "text/utf8.hpp"

#include <cerrno>
#include <fstream>
#include <random>
#include <set>

namespace orvalde {

namespace fs = std::filesystem;

// Streams need not set errno, so a zero becomes EIO; otherwise a failure would come back as a code
// that means success.
std::error_code failed_call_error() {
    const int code = errno;
    return {code != 0 ? code : EIO, std::generic_category()};
}

namespace {

constexpr std::uint64_t kFnvOffset = 14695981039346656037ull;
constexpr std::uint64_t kFnvPrime = 1099511628211ull;

// FNV-1a: the XOR comes before the multiplication, which wraps at 64 bits. The state carries over
// between calls, so the chunk size has no effect on the hash.
void add_bytes(FileFacts& facts, const char* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        facts.hash ^= static_cast<unsigned char>(bytes[i]);
        facts.hash *= kFnvPrime;
    }
    facts.size += count;
}

// Reads the file through, handing each chunk to `take` (which returns false
// to stop with its own error).
template <typename Take>
std::optional<FileFacts> read_through(const fs::path& file, std::error_code& error, Take take) {
    errno = 0;
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        error = failed_call_error();
        return std::nullopt;
    }
    FileFacts facts{0, kFnvOffset};
    std::vector<char> chunk(std::size_t{1} << 20);
    // The last read usually falls short and fails the stream, but its bytes still count: 2.5 MiB
    // comes as 1, 1 and 0.5 MiB.
    while (in) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        const auto got = static_cast<std::size_t>(in.gcount());
        add_bytes(facts, chunk.data(), got);
        if (got > 0 && !take(chunk.data(), got)) return std::nullopt;
    }
    // Reaching the end also sets the fail bit, so only the bad bit tells a read error.
    if (in.bad()) {
        error = failed_call_error();
        return std::nullopt;
    }
    error.clear();
    return facts;
}

}  // namespace

std::optional<FileFacts> file_facts(const fs::path& file, std::error_code& error) {
    return read_through(file, error, [](const char*, std::size_t) { return true; });
}

fs::path written_file(const fs::path& workbook) {
    std::error_code error;
    if (!fs::is_symlink(workbook, error)) return workbook;
    const fs::path target = fs::canonical(workbook, error);
    return error ? workbook : target;
}

namespace {

void remove_copies_left_in(const fs::path& folder) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        const std::string name = path_to_utf8(entry.path().filename());
        if (!name.starts_with(".")) continue;
        for (const std::string_view purpose : {".orvalde-undo-", ".orvalde-apply-"}) {
            // The last match counts, since the workbook's own name may hold the same text. From
            // .Book.xlsx.orvalde-undo-123 the number is 123.
            const std::size_t at = name.rfind(purpose);
            if (at == std::string::npos || at + purpose.size() == name.size()) continue;
            const std::string_view number = std::string_view(name).substr(at + purpose.size());
            std::error_code ignored;
            if (number.find_first_not_of("0123456789") == std::string_view::npos &&
                fs::is_regular_file(fs::symlink_status(entry.path(), ignored)))
                fs::remove(entry.path(), ignored);
        }
    }
}

}  // namespace

fs::path unused_beside(const fs::path& file, const std::string& purpose) {
    // A folder entry's name holds at most 255 bytes: the workbook's name is
    // cut (at a character's start) where the whole would be longer.
    constexpr std::size_t kLongestName = 255;
    std::random_device random;
    for (;;) {
        const std::string mark = ".orvalde-" + purpose + "-" + std::to_string(random());
        std::string stem = path_to_utf8(file.filename());
        if (1 + stem.size() + mark.size() > kLongestName) {
            // The mark .orvalde-undo-4294967295 has 24 bytes and leaves 230 for the stem. If byte
            // 230 continues a character begun at 229, the cut moves back to 229.
            std::size_t keep = kLongestName - 1 - mark.size();
            while (keep > 0 && (static_cast<unsigned char>(stem[keep]) & 0xC0) == 0x80) --keep;
            stem.resize(keep);
        }
        std::string name = ".";
        name += stem;
        name += mark;
        fs::path candidate = file.parent_path() / path_from_utf8(name);
        std::error_code error;
        // The link itself is looked at, so a dangling link also counts as taken. Nothing is
        // created here to hold the name.
        if (!fs::exists(fs::symlink_status(candidate, error))) return candidate;
    }
}

void remove_copies_left_beside(const std::vector<fs::path>& workbooks) {
    std::set<fs::path> folders;
    for (const fs::path& workbook : workbooks) folders.insert(written_file(workbook).parent_path());
    for (const fs::path& folder : folders) remove_copies_left_in(folder);
}

// `to` is emptied before `from` is read, so the two must be different files. On failure `to` is
// removed.
std::optional<FileFacts> copy_with_facts(const fs::path& from, const fs::path& to, std::error_code& error) {
    errno = 0;
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    if (!out) {
        error = failed_call_error();
        return std::nullopt;
    }
    auto facts = read_through(from, error, [&](const char* bytes, std::size_t count) {
        if (out.write(bytes, static_cast<std::streamsize>(count))) return true;
        error = failed_call_error();
        return false;
    });
    if (facts) {
        // Buffered bytes may be written only on closing, so a full disk can show up here first.
        out.close();
        if (!out) {
            error = failed_call_error();
            facts.reset();
        }
    }
    if (!facts) {
        out.close();
        std::error_code ignored;
        fs::remove(to, ignored);
        return std::nullopt;
    }
    std::error_code ignored;  // the permissions and the time are a courtesy to the user
    fs::permissions(to, fs::status(from, ignored).permissions(), ignored);
    fs::last_write_time(to, fs::last_write_time(from, ignored), ignored);
    return facts;
}

}  // namespace orvalde
