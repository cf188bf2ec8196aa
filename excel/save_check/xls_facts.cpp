/*
 * Turns a legacy workbook's bytes into one XlsFacts: it opens the compound file, walks the records
 * of the workbook's globals, then reads each sheet at the offset its BOUNDSHEET record gave. What
 * depends on later records waits in local lists: BIFF5 sheet names for the code page, built-in
 * names for the finished sheet list, shared strings for the cells that point at them. The facts
 * about storages and the company are taken before the walk, so an encrypted workbook, which ends
 * it early, still has them.
 */
#include "excel/save_check/xls_facts.hpp"

#include "excel/save_check/biff.hpp"
#include "excel/save_check/compound_file.hpp"
#include "excel/save_check/package.hpp"
#include "excel/save_check/xls_sheet.hpp"
#include "text/cell_address.hpp"
#include "text/utf8.hpp"
#include "text/workbook_names.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <optional>

namespace orvalde::save_check {

namespace {

using biff::u16;
using biff::u32;

// Built-in names' codes.
constexpr std::uint16_t kPrintArea = 0x06;
constexpr std::uint16_t kPrintTitles = 0x07;
constexpr std::uint16_t kFilterDatabase = 0x0D;

// Past the end this gives 0, so a short record yields zero flags and lengths instead of an
// out-of-range read.
std::uint8_t u8(std::string_view data, std::size_t at) {
    return at < data.size() ? static_cast<std::uint8_t>(data[at]) : 0;
}

// A sheet as the globals announce it; offset is the stream position of its BOF, where
// read_xls_sheet starts.
struct BoundSheet {
    std::uint32_t offset = 0;
    XlsSheet sheet;
    std::string raw_name;  // BIFF5: in the code page, decoded once it is known
};

// Held back until facts.sheets is complete, because sheet counts in BOUNDSHEET order.
struct BuiltinName {
    std::uint16_t code = 0;
    std::size_t sheet = 0;  // 1-based; 0 for the workbook's
};

// Codes without a case here, 0x00 among them, count as worksheets.
XlsSheet::Type sheet_type(std::uint8_t type) {
    switch (type) {
        case 0x01:
            return XlsSheet::Type::macro;
        case 0x02:
            return XlsSheet::Type::chart;
        case 0x06:
            return XlsSheet::Type::vb_module;
        default:
            return XlsSheet::Type::worksheet;
    }
}

// BIFF5 is taken as XOR without looking at the record. In BIFF8 the first word 0 means XOR;
// otherwise the second decides, so words 1, 1 give "RC4" and 1, 2 give "RC4 CryptoAPI".
std::string encryption_of(std::string_view filepass, bool biff8) {
    if (!biff8 || u16(filepass, 0) == 0) return "XOR";
    return u16(filepass, 2) == 1 ? "RC4" : "RC4 CryptoAPI";
}

// The map is walked in path order, so the same streams give the same hash however the file stores
// them. With no streams the result is the starting value, not 0.
std::uint64_t hash_of(const std::map<std::string, std::string>& streams) {
    std::uint64_t h = 0xcbf29ce484222325ull;  // FNV-1a
    auto add = [&](std::string_view bytes) {
        for (unsigned char c : bytes) h = (h ^ c) * 0x100000001b3ull;
    };
    for (const auto& [path, bytes] : streams) {
        add(path);
        // The zero byte keeps path "a" with bytes "bc" apart from path "ab" with bytes "c". The
        // explicit length is needed, as a view made from the bare literal would be empty.
        add(std::string_view("\0", 1));
        add(bytes);
    }
    return h;
}

// The SST's texts: the record and its CONTINUE records after it.
std::vector<std::string> shared_strings(const biff::Record& sst, biff::Reader& reader) {
    // The texts start after two 4-byte counts. The clamp matters because substr throws when its
    // start is past the end.
    std::vector<std::string_view> parts{sst.data.substr(std::min<std::size_t>(8, sst.data.size()))};
    std::size_t bytes = parts.front().size();
    biff::Record next;
    // Peeking first leaves the record after the last CONTINUE for the caller's loop.
    while (reader.peek() == biff::kContinue && reader.next(next)) {
        parts.push_back(next.data);
        bytes += next.data.size();
    }
    // The stored count of distinct strings is only an upper limit: 3000 bytes of data reserve at
    // most 1000 entries whatever it says, and reading stops when the data ends.
    const std::size_t count = u32(sst.data, 4);
    std::vector<std::string> out;
    out.reserve(std::min(count, bytes / 3));  // a string takes 3 bytes at least
    // The parts are not joined into one, because a string cut among its characters goes on in the
    // next CONTINUE after a new flags byte.
    biff::Segments segments(std::move(parts));
    while (out.size() < count && !segments.at_end()) out.push_back(segments.unicode_string(true));
    return out;
}

// The first bytes of the source, fewer when it is shorter.
std::string leading_bytes(const Source& source, std::size_t count) {
    if (const auto* bytes = std::get_if<std::string_view>(&source)) return std::string(bytes->substr(0, count));
    std::ifstream in(std::get<std::filesystem::path>(source), std::ios::binary);
    std::string out(count, '\0');
    in.read(out.data(), static_cast<std::streamsize>(count));
    // A short file, or one that does not open, ends up with just the bytes that were read.
    out.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    return out;
}

// The first bytes are looked at only after the compound file fails, to give old formats a message
// of their own; other failures go on as they were thrown.
CompoundFile open(const Source& source) {
    try {
        return CompoundFile(source);
    } catch (const PackageError&) {
        // Excel 2.x to 4.0 wrote the BIFF stream alone, without a compound file.
        const std::string head = leading_bytes(source, 2);
        const std::uint16_t type = u16(head, 0);
        if (type == 0x0009 || type == 0x0209 || type == 0x0409)
            throw PackageError("Excel 4.0 以前の形式 (BIFF2-4) のブックは読み取れません");
        throw;
    }
}

}  // namespace

bool is_xls(const std::filesystem::path& workbook) { return workbook_kind_of_path(workbook) == WorkbookKind::xls; }

XlsFacts read_xls_facts(const Source& source, bool with_cells) {
    const CompoundFile file = open(source);
    XlsFacts facts;
    facts.stream = "Workbook";
    std::optional<std::string> stream = file.stream(facts.stream);
    // The assignment inside the call leaves facts.stream naming the stream that was tried last, so
    // it is right when "Book" is found.
    if (!stream) stream = file.stream(facts.stream = "Book");
    if (!stream) throw PackageError("ブックのストリーム Workbook がありません");

    facts.vba_streams = file.storage_streams("_VBA_PROJECT_CUR");
    facts.vba_project = file.has("_VBA_PROJECT_CUR");
    facts.vba_hash = hash_of(facts.vba_streams);
    facts.revision_log = file.has("Revision Log");
    facts.company = file.company();

    biff::Reader reader(*stream, 0);
    biff::Record r;
    if (!reader.next(r) || r.type != biff::kBof || u16(r.data, 2) != biff::kGlobals)
        throw PackageError("ブックのストリームが BIFF のブックではありません");
    facts.biff_version = u16(r.data, 0);
    const bool biff8 = facts.biff_version >= 0x0600;

    std::vector<BoundSheet> bound;
    std::vector<BuiltinName> names;
    std::vector<std::string> strings;
    while (reader.next(r) && r.type != biff::kEof) {
        const std::string_view d = r.data;
        switch (r.type) {
            case biff::kFilePass:
                // What follows is encrypted.
                facts.encryption = encryption_of(d, biff8);
                // The sheets found so far are still in bound, so facts.sheets stays empty.
                return facts;
            case biff::kCodePage:
                facts.code_page = u16(d, 0);
                break;
            case biff::kBoundSheet: {
                BoundSheet b;
                b.offset = u32(d, 0);
                // Two bits can hold 3, which the enum lacks, so 3 becomes very_hidden.
                b.sheet.visibility = static_cast<XlsSheet::Visibility>(std::min(u8(d, 4) & 0x03, 2));
                b.sheet.type = sheet_type(u8(d, 5));
                if (biff8) {
                    std::size_t at = 6;
                    b.sheet.name = biff::unicode_string(d, at, false);
                } else {
                    b.raw_name = d.substr(std::min<std::size_t>(7, d.size()), u8(d, 6));
                }
                bound.push_back(std::move(b));
                break;
            }
            case biff::kName:
                if (u16(d, 0) & 0x0020) {  // built-in: the name is a one-character code
                    // BIFF8 has a flags byte at 14, its low bit marking a two-byte character, and
                    // the code at 15; BIFF5 has the code at 14. Bytes 00 06 from 14 on thus give
                    // 0x06 in BIFF8.
                    const bool wide = biff8 && (u8(d, 14) & 0x01);
                    const std::uint16_t code = biff8 ? (wide ? u16(d, 15) : u8(d, 15)) : u8(d, 14);
                    names.push_back({code, u16(d, 8)});
                }
                break;
            case biff::kProtect:
            case biff::kWindowProtect:
                // Two record types share this flag, so a zero in one must not clear what the other
                // set.
                facts.workbook_protected |= u16(d, 0) != 0;
                break;
            case biff::kUserBView:
                ++facts.custom_views;
                break;
            case biff::kSst:
                if (with_cells) strings = shared_strings(r, reader);
                break;
            default:
                break;
        }
    }

    const biff::CodePage code_page(biff8 ? 0 : facts.code_page);
    // The context holds pointers to these locals, so it must be used while they live and after the
    // strings are read.
    const XlsSheetContext context{biff8, &strings, &code_page};
    for (auto& b : bound) {
        // The name has to be decoded first: it is the key of the cell map and part of
        // read_xls_sheet's error message.
        if (!biff8) b.sheet.name = code_page.decode(b.raw_name);
        XlsSheetCells* cells = with_cells ? &facts.cells[b.sheet.name] : nullptr;
        read_xls_sheet(*stream, b.offset, context, b.sheet, cells);
        facts.sheets.push_back(std::move(b.sheet));
    }
    for (const auto& name : names) {
        // Names of the whole workbook flag no sheet, and an index past the last sheet is ignored.
        if (name.sheet == 0 || name.sheet > facts.sheets.size()) continue;
        XlsSheet& sheet = facts.sheets[name.sheet - 1];
        sheet.print_area |= name.code == kPrintArea;
        sheet.print_titles |= name.code == kPrintTitles;
        sheet.filter_range |= name.code == kFilterDatabase;
    }
    return facts;
}

// Module sheets are left out, so positions in the result can differ from those in facts.sheets.
std::vector<std::string> sheet_names(const XlsFacts& facts) {
    std::vector<std::string> names;
    for (const auto& sheet : facts.sheets)
        if (sheet.type != XlsSheet::Type::vb_module) names.push_back(sheet.name);
    return names;
}

// Both parts go from 0-based to 1-based: (6, 1) becomes column 2, row 7, "B7".
std::string cell_name(std::pair<int, int> at) {
    return cell_reference(
        {.column = static_cast<std::uint64_t>(at.second) + 1, .row = static_cast<std::uint64_t>(at.first) + 1});
}

}  // namespace orvalde::save_check
