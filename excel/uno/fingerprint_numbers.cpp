// Number formats apart from the rest of a cell's look: when a macro writes a
// date, the engine gives the cell a date format, as the spreadsheet
// application does; that is written with the cell, where nothing else of
// the look changed.
#include "excel/uno/fingerprint_facts.hpp"

#include <com/sun/star/lang/Locale.hpp>
#include <com/sun/star/util/XNumberFormatTypes.hpp>
#include <com/sun/star/util/XNumberFormats.hpp>
#include <com/sun/star/util/XNumberFormatsSupplier.hpp>
#include <com/sun/star/util/NumberFormat.hpp>

#include <algorithm>
#include <cctype>
#include <optional>
#include <tuple>

namespace orvalde::uno {

namespace {

using css::table::CellRangeAddress;
using css::uno::Any;
using css::uno::Reference;
using css::uno::UNO_QUERY;
using css::uno::UNO_QUERY_THROW;

using NumberMap = std::map<sal_Int32, std::vector<CellRangeAddress>>;

// More written cells than this whose number format changed, and the
// workbook is saved by the engine.
constexpr std::size_t kMostWrittenFormats = 20'000;

// Reads back what numbers_fact builds: each entry is a format key followed by that key's canonical
// ranges. The entry {36, 1, 2, 1, 0, 4} gives key 36 the columns 1 to 2 in rows 0 to 4.
NumberMap map_of(const Any& fact) {
    NumberMap out;
    for (const Any& entry : fact.get<css::uno::Sequence<Any>>()) {
        const auto numbers = entry.get<css::uno::Sequence<sal_Int32>>();
        // An entry with no numbers has no key to read, and the length passed on below would be -1.
        if (!numbers.hasElements()) continue;
        out[numbers[0]] =
            ranges_of(css::uno::Sequence<sal_Int32>(numbers.getConstArray() + 1, numbers.getLength() - 1));
    }
    return out;
}

// Both ends of a range belong to it, so a range of one cell has equal start and end.
bool within(const CellRangeAddress& r, sal_Int32 row, sal_Int32 column) {
    return row >= r.StartRow && row <= r.EndRow && column >= r.StartColumn && column <= r.EndColumn;
}

// Searches the keys in ascending order and gives the first whose ranges hold the cell. No value
// means that the fact gives the cell no format at all, which is not the same as key 0.
std::optional<sal_Int32> key_at(const NumberMap& map, sal_Int32 row, sal_Int32 column) {
    for (const auto& [key, ranges] : map)
        for (const auto& r : ranges)
            if (within(r, row, column)) return key;
    return std::nullopt;
}

// The ranges without the one cell: the range that holds it in up to four.
void take_out(std::vector<CellRangeAddress>& ranges, sal_Int32 row, sal_Int32 column) {
    const auto found =
        std::find_if(ranges.begin(), ranges.end(), [&](const auto& r) { return within(r, row, column); });
    if (found == ranges.end()) return;
    // A copy, because erasing ends the life of the element that `found` points to, and its bounds
    // and sheet are still needed for the pieces.
    const CellRangeAddress r = *found;
    ranges.erase(found);
    auto add = [&](sal_Int32 c0, sal_Int32 r0, sal_Int32 c1, sal_Int32 r1) {
        if (c0 <= c1 && r0 <= r1) ranges.push_back({r.Sheet, c0, r0, c1, r1});
    };
    // The full-width strips above and below come first, then what is left of the cell's own row on
    // either side. Taking row 3, column 2 out of columns 1 to 3, rows 1 to 5 leaves rows 1 to 2,
    // rows 4 to 5, and the single cells at columns 1 and 3 of row 3. A cell on an edge makes a
    // strip whose end lies before its start, and `add` drops it.
    add(r.StartColumn, r.StartRow, r.EndColumn, row - 1);
    add(r.StartColumn, row + 1, r.EndColumn, r.EndRow);
    add(r.StartColumn, row, column - 1, row);
    add(column + 1, row, r.EndColumn, row);
}

// Compares through the canonical form, because moving single cells with take_out leaves the ranges
// cut up and in another order than those read from a fact. Keys without ranges are left out: a
// format whose last cell was moved away stays in the map with an empty list.
bool same_map(const NumberMap& a, const NumberMap& b) {
    auto nonempty = [](const NumberMap& m) {
        std::vector<std::pair<sal_Int32, Any>> out;
        for (const auto& [key, ranges] : m)
            if (!ranges.empty()) out.emplace_back(key, canonical(ranges));
        return out;
    };
    return nonempty(a) == nonempty(b);
}

// The number format's code as the file format writes it, for the formats a
// date, a time or a plain number takes; nothing for a code whose letters
// the file format reads otherwise (names of months and days, eras,
// calendars, colours, locales).
std::optional<std::string> file_code(const Reference<css::util::XNumberFormats>& formats,
                                     const Reference<css::util::XNumberFormatTypes>& types, sal_Int32 key) {
    const Reference<css::beans::XPropertySet> format = formats->getByKey(key);
    if (!format.is()) return std::nullopt;
    css::lang::Locale locale;
    format->getPropertyValue("Locale") >>= locale;
    // Tested ahead of the language check below, so the standard number format of any locale
    // becomes "General", even one whose other codes are refused.
    if (types->getStandardFormat(css::util::NumberFormat::NUMBER, locale) == key) return "General";
    // Locales whose codes use these letters and a decimal point.
    if (locale.Language != "en" && locale.Language != "ja" && !locale.Language.isEmpty()) return std::nullopt;
    const std::string code = to_utf8(format->getPropertyValue("FormatString").get<OUString>());
    std::string out;
    for (std::size_t i = 0; i < code.size(); ++i) {
        const char c = code[i];
        const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Quoted text is copied whole with its quotes, so letters inside it are not taken for date
        // codes. A quote that never closes refuses the format.
        if (c == '"') {
            const auto end = code.find('"', i + 1);
            if (end == std::string::npos) return std::nullopt;
            out += code.substr(i, end - i + 1);
            i = end;
        } else if (c == '\\' && i + 1 < code.size()) {
            // The escaped character goes along with its backslash, or a letter such as the one in
            // "\h" would be read as a code on the next round.
            out += code.substr(i, 2);
            ++i;
        } else if (c == '[') {
            const auto end = code.find(']', i);
            if (end == std::string::npos) return std::nullopt;
            // Brackets pass only when they hold one of the letters h, m or s, repeated: "[HH]"
            // becomes "[hh]", while a colour such as "[Red]" or a locale mark refuses the whole
            // format.
            std::string inside = code.substr(i + 1, end - i - 1);
            for (char& x : inside) x = static_cast<char>(std::tolower(static_cast<unsigned char>(x)));
            // Only elapsed hours, minutes or seconds.
            if (inside.empty() || inside.find_first_not_of(inside[0]) != std::string::npos ||
                (inside[0] != 'h' && inside[0] != 'm' && inside[0] != 's'))
                return std::nullopt;
            out += "[" + inside + "]";
            i = end;
        } else if (code.compare(i, 5, "AM/PM") == 0) {
            // This has to come before the letter checks, where the "A" would refuse the format.
            // The loop's own step adds the fifth character.
            out += "AM/PM";
            i += 4;
        } else if (lower == 'y' || lower == 'h' || lower == 's' || lower == 'm' || lower == 'd') {
            // The whole run of one letter is taken at once, since its length carries the meaning:
            // "YYYY-MM-DD" becomes "yyyy-mm-dd", while "MMM" is refused.
            std::size_t run = 1;
            while (i + run < code.size() && std::tolower(static_cast<unsigned char>(code[i + run])) == lower) ++run;
            // Month and day names differ between the two.
            if ((lower == 'm' || lower == 'd') && run > 2) return std::nullopt;
            out += std::string(run, lower);
            i += run - 1;
        } else if (std::isalpha(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) >= 0x80) {
            // E for exponents is the one other letter both read alike.
            if ((c == 'E' || c == 'e') && i + 1 < code.size() && (code[i + 1] == '+' || code[i + 1] == '-')) {
                out += code.substr(i, 2);
                ++i;
            } else {
                return std::nullopt;
            }
        } else {
            // Digits, placeholders, separators and other ASCII signs pass unchanged.
            out += c;
        }
    }
    return out;
}

}  // namespace

// The canonical form is a series of groups: first column, last column, number of row pairs, then
// the pairs of first and last row. {1, 2, 2, 0, 4, 9, 9} gives columns 1 to 2 in rows 0 to 4 and
// again in row 9. The sheet is not part of the form, so each range gets sheet 0. A list that ends
// early gives the pairs that are complete.
std::vector<CellRangeAddress> ranges_of(const css::uno::Sequence<sal_Int32>& canonical) {
    std::vector<CellRangeAddress> out;
    for (sal_Int32 i = 0; i + 2 < canonical.getLength();) {
        const sal_Int32 first = canonical[i];
        const sal_Int32 last = canonical[i + 1];
        const sal_Int32 pairs = canonical[i + 2];
        i += 3;
        for (sal_Int32 p = 0; p < pairs && i + 1 < canonical.getLength(); ++p, i += 2)
            out.push_back({0, first, canonical[i], last, canonical[i + 1]});
    }
    return out;
}

// One entry for each format, the key in front of its canonical ranges, which is the layout map_of
// expects. The map's key order makes the order of the entries independent of how the formats were
// found.
Any numbers_fact(const NumberMap& numbers) {
    std::vector<Any> out;
    for (const auto& [key, ranges] : numbers) {
        const auto cells = canonical(ranges).get<css::uno::Sequence<sal_Int32>>();
        css::uno::Sequence<sal_Int32> entry(cells.getLength() + 1);
        entry.getArray()[0] = key;
        std::copy(cells.begin(), cells.end(), entry.getArray() + 1);
        out.emplace_back(entry);
    }
    return Any(css::uno::Sequence<Any>(out.data(), static_cast<sal_Int32>(out.size())));
}

namespace {

// Tells whether the written cells alone explain the change of number formats. It replays the
// change on the old map, moving each written cell from its old key to its new one, and then the
// two maps must agree; a cell that was not written but changed its format leaves them different.
// `formats` is added to only when the answer is true.
bool formats_of_written_cells(const Reference<css::lang::XComponent>& model, const std::string& sheet,
                              const Any& before, const Any& after,
                              const std::vector<std::pair<sal_Int32, sal_Int32>>& written,
                              std::vector<WrittenFormat>& formats) {
    NumberMap was = map_of(before);
    const NumberMap is = map_of(after);
    std::vector<std::pair<std::pair<sal_Int32, sal_Int32>, sal_Int32>> given;
    for (const auto& [row, column] : written) {
        const auto from = key_at(was, row, column);
        const auto to = key_at(is, row, column);
        // A cell missing from either fact cannot be replayed.
        if (!from || !to) return false;
        if (*from == *to) continue;
        if (given.size() == kMostWrittenFormats) return false;
        take_out(was[*from], row, column);
        // Sheet 0, as in the ranges from ranges_of, so that both maps describe the cell alike.
        was[*to].push_back({0, column, row, column, row});
        given.push_back({{row, column}, *to});
    }
    // With no written cell of a new format, the facts differ for some other reason, which must
    // stay a difference.
    if (given.empty() || !same_map(was, is)) return false;
    const Reference<css::util::XNumberFormatsSupplier> supplier(model, UNO_QUERY_THROW);
    const auto number_formats = supplier->getNumberFormats();
    const Reference<css::util::XNumberFormatTypes> types(number_formats, UNO_QUERY_THROW);
    std::map<sal_Int32, std::string> codes;
    for (const auto& [place, key] : given) {
        // Many cells often share a format, so each key is translated once. All codes are found
        // before the first one is handed out, so a refused code leaves `formats` as it was.
        if (codes.contains(key)) continue;
        const auto code = file_code(number_formats, types, key);
        if (!code) return false;
        codes[key] = *code;
    }
    for (const auto& [place, key] : given) formats.push_back({sheet, place.first, place.second, codes[key]});
    return true;
}

// The places of the cells the macros wrote on the sheet.
std::vector<std::pair<sal_Int32, sal_Int32>> written_on(const CellReads& changed, const std::string& sheet) {
    // Both reads count, so a cell listed in only one of them is included, and one listed in both
    // appears once after sorting.
    std::vector<std::pair<sal_Int32, sal_Int32>> out;
    for (const auto* side : {&changed.before, &changed.after})
        for (const auto& cells : *side)
            if (cells.name == sheet)
                for (const auto& cell : cells.cells)
                    out.emplace_back(static_cast<sal_Int32>(cell.row), static_cast<sal_Int32>(cell.column));
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

}  // namespace

// Walks both fingerprints in step, so their facts must come in the same order, and gives the name
// of the first that differs, or an empty string when none does. A changed number format fact is
// passed over if the cells written on that sheet explain it; their formats are then added to
// `formats`. Entries from earlier sheets stay there even if a later fact differs.
std::string first_difference(const Reference<css::lang::XComponent>& model, const Fingerprint& before,
                             const Fingerprint& after, const CellReads& changed, std::vector<WrittenFormat>& formats) {
    const std::string prefix = "sheet ";
    const std::string suffix = kNumbersFact;
    for (std::size_t i = 0; i < before.size() || i < after.size(); ++i) {
        // One fingerprint ended first: the extra fact of the longer one is the difference.
        if (i == before.size() || i == after.size()) return i < before.size() ? before[i].first : after[i].first;
        const auto& [name, was] = before[i];
        // A fingerprint that could not be taken in full never matches, even if both sides say the
        // same; its text is given as the reason.
        if (name == kUnmeasured) return to_utf8(was.get<OUString>());
        if (name != after[i].first) return name;
        if (same_fact(name, was, after[i].second)) continue;
        if (name.size() > prefix.size() + suffix.size() && name.starts_with(prefix) && name.ends_with(suffix)) {
            // The sheet's name is what stands between the prefix and the suffix. The length check
            // above keeps it from being empty.
            const std::string sheet = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
            if (formats_of_written_cells(model, sheet, was, after[i].second, written_on(changed, sheet), formats))
                continue;
        }
        return name;
    }
    return {};
}

}  // namespace orvalde::uno
