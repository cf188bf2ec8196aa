#include "excel/save_check/xls_rewrite.hpp"

#include "excel/save_check/biff.hpp"
#include "excel/save_check/save_check.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace orvalde::save_check {

namespace {

using biff::u16;
using biff::u32;

constexpr std::uint16_t kTxo = 0x01B6;
constexpr std::uint16_t kIndex = 0x020B;
constexpr std::uint16_t kCommentObject = 0x0019;

struct Sheet {
    std::string name;
    std::uint32_t bof = 0;             // the stream position of its BOF
    std::size_t bound_sheet_data = 0;  // of the BOUNDSHEET record that gives it
};

// The sheets of a BIFF8 workbook stream; nothing when it is not one or is
// encrypted.
std::optional<std::vector<Sheet>> sheets_of(std::string_view stream) {
    biff::Reader reader(stream, 0);
    biff::Record r;
    if (!reader.next(r) || r.type != biff::kBof || u16(r.data, 2) != biff::kGlobals || u16(r.data, 0) < 0x0600)
        return std::nullopt;
    std::vector<Sheet> sheets;
    while (reader.next(r) && r.type != biff::kEof) {
        if (r.type == biff::kFilePass) return std::nullopt;
        if (r.type != biff::kBoundSheet) continue;
        std::size_t at = 6;
        sheets.push_back({biff::unicode_string(r.data, at, false), u32(r.data, 0), r.offset + 4});
    }
    return sheets;
}

// Calls f(record, reader) for each record of the sheet whose BOF is at
// `bof`, not those of the substreams inside it (an embedded chart's).
template <class F>
void for_each_sheet_record(std::string_view stream, std::uint32_t bof, F&& f) {
    biff::Reader reader(stream, bof);
    biff::Record r;
    if (!reader.next(r) || r.type != biff::kBof) return;
    int depth = 1;
    while (depth > 0 && reader.next(r)) {
        if (r.type == biff::kBof) ++depth;
        if (r.type == biff::kEof) --depth;
        if (depth == 1) f(r, reader);
    }
}

struct Note {
    std::string text;
    std::string_view author_bytes;  // the author as stored, with what follows it
    bool blank_author = true;
};

// A comment's text: TXO's character count, then CONTINUE records that each
// start with the flags byte.
std::string text_of(const biff::Record& txo, biff::Reader& reader) {
    std::vector<std::string_view> parts;
    biff::Record next;
    while (reader.peek() == biff::kContinue && reader.next(next)) parts.push_back(next.data);
    const std::size_t count = u16(txo.data, 10);
    if (count == 0 || parts.empty()) return "";
    biff::Segments segments(std::move(parts));
    const bool high_byte = (segments.byte() & 0x01) != 0;
    return segments.characters(count, high_byte);
}

// The comments of the sheet whose BOF is at `bof`, by (row, column).
std::map<std::pair<int, int>, Note> notes_of(std::string_view stream, std::uint32_t bof) {
    std::map<int, std::string> texts;  // by the comment object's id
    std::map<std::pair<int, int>, std::pair<int, Note>> notes;
    std::optional<int> object;  // the comment object whose TXO comes next
    for_each_sheet_record(stream, bof, [&](const biff::Record& r, biff::Reader& reader) {
        if (r.type == biff::kObj && u16(r.data, 0) == 0x0015) {
            object = u16(r.data, 4) == kCommentObject ? std::optional<int>(u16(r.data, 6)) : std::nullopt;
        } else if (r.type == kTxo && object) {
            texts[*object] = text_of(r, reader);
            object.reset();
        } else if (r.type == biff::kNote) {
            Note note;
            std::size_t at = 8;
            const std::string author = biff::unicode_string(r.data, at, true);
            note.blank_author = is_blank(author);
            note.author_bytes = r.data.substr(std::min<std::size_t>(8, r.data.size()));
            notes[{u16(r.data, 0), u16(r.data, 2)}] = {u16(r.data, 6), note};
        }
    });
    std::map<std::pair<int, int>, Note> out;
    for (auto& [at, entry] : notes) {
        entry.second.text = texts[entry.first];
        out.emplace(at, std::move(entry.second));
    }
    return out;
}

void put_u16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}

void set_u32(std::string& out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

}  // namespace

std::optional<std::string> with_comment_authors(std::string_view original, std::string_view saved) {
    const auto had = sheets_of(original);
    const auto has = sheets_of(saved);
    if (!had || !has) return std::nullopt;
    std::map<std::string, std::map<std::pair<int, int>, Note>> authored;  // the original's, by sheet name
    for (const Sheet& sheet : *had) {
        auto notes = notes_of(original, sheet.bof);
        std::erase_if(notes, [](const auto& n) { return n.second.blank_author; });
        if (!notes.empty()) authored[sheet.name] = std::move(notes);
    }
    if (authored.empty()) return std::nullopt;

    // Which NOTE records of the saved stream get the original's author.
    std::map<std::size_t, std::string_view> replaced;  // record position -> author bytes
    for (const Sheet& sheet : *has) {
        const auto was = authored.find(sheet.name);
        if (was == authored.end()) continue;
        const auto notes = notes_of(saved, sheet.bof);
        for_each_sheet_record(saved, sheet.bof, [&](const biff::Record& r, biff::Reader&) {
            if (r.type != biff::kNote || r.data.size() < 8) return;
            const std::pair<int, int> at{u16(r.data, 0), u16(r.data, 2)};
            const auto now = notes.find(at);
            const auto then = was->second.find(at);
            if (now != notes.end() && then != was->second.end() && now->second.blank_author &&
                now->second.text == then->second.text)
                replaced[r.offset] = then->second.author_bytes;
        });
    }
    if (replaced.empty()) return std::nullopt;

    // The stream written again record by record, noting where each one moved.
    std::string out;
    out.reserve(saved.size() + 64 * replaced.size());
    std::map<std::size_t, std::size_t> moved;                  // old record position -> new one
    std::vector<std::pair<std::size_t, std::size_t>> indexes;  // new data position, length
    biff::Reader reader(saved, 0);
    biff::Record r;
    std::size_t end = 0;
    while (reader.next(r)) {
        moved[r.offset] = out.size();
        end = r.offset + 4 + r.data.size();
        if (const auto author = replaced.find(r.offset); author != replaced.end()) {
            const std::size_t length = 8 + author->second.size();
            if (length > 8224) return std::nullopt;
            put_u16(out, r.type);
            put_u16(out, static_cast<std::uint16_t>(length));
            out.append(r.data.substr(0, 8));
            out.append(author->second);
            continue;
        }
        if (r.type == kIndex) indexes.emplace_back(out.size() + 4, r.data.size());
        out.append(saved.substr(r.offset, 4 + r.data.size()));
    }
    out.append(saved.substr(std::min(end, saved.size())));

    auto new_position = [&](std::uint32_t old) -> std::optional<std::uint32_t> {
        const auto at = moved.find(old);
        if (at == moved.end()) return std::nullopt;
        return static_cast<std::uint32_t>(at->second);
    };
    for (const Sheet& sheet : *has) {
        const auto now = new_position(sheet.bof);
        const auto bound_sheet = new_position(static_cast<std::uint32_t>(sheet.bound_sheet_data - 4));
        if (!now || !bound_sheet) return std::nullopt;
        set_u32(out, *bound_sheet + 4, *now);
    }
    // INDEX: the stream positions of the sheet's DEFCOLWIDTH and of each DBCELL.
    for (const auto& [data, length] : indexes)
        for (std::size_t at = 12; at + 4 <= length; at += 4) {
            const auto now = new_position(u32(out, data + at));
            if (!now) return std::nullopt;
            set_u32(out, data + at, *now);
        }
    return out;
}

std::optional<std::string> with_empty_text_results(std::string_view saved, const CellsBySheet& cells) {
    const auto sheets = sheets_of(saved);
    if (!sheets || cells.empty()) return std::nullopt;
    std::string out(saved);
    bool changed = false;
    for (const Sheet& sheet : *sheets) {
        const auto wanted = cells.find(sheet.name);
        if (wanted == cells.end()) continue;
        for_each_sheet_record(saved, sheet.bof, [&](const biff::Record& r, biff::Reader&) {
            if (r.type != biff::kFormula || r.data.size() < 14) return;
            if (!wanted->second.contains({u16(r.data, 0), u16(r.data, 2)})) return;
            // The result (8 bytes after row, column and format): a text's is
            // followed by a STRING record and is left alone.
            const bool special = u16(r.data, 12) == 0xFFFF;
            if (special && (r.data[6] == 0x00 || r.data[6] == 0x03)) return;
            static constexpr char kEmptyText[8] = {
                0x03, 0, 0, 0, 0, 0, static_cast<char>(0xFF), static_cast<char>(0xFF)};
            out.replace(r.offset + 4 + 6, 8, kEmptyText, 8);
            changed = true;
        });
    }
    if (!changed) return std::nullopt;
    return out;
}

}  // namespace orvalde::save_check
