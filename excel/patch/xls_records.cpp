#include "excel/patch/xls_records.hpp"

#include "excel/save_check/biff.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>

namespace orvalde::patch::xls {

namespace biff = save_check::biff;

void put16(std::string& out, std::uint16_t value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>(value >> 8));
}

void put32(std::string& out, std::uint32_t value) {
    put16(out, static_cast<std::uint16_t>(value & 0xFFFF));
    put16(out, static_cast<std::uint16_t>(value >> 16));
}

void set16(std::string& out, std::size_t at, std::uint16_t value) {
    out[at] = static_cast<char>(value & 0xFF);
    out[at + 1] = static_cast<char>(value >> 8);
}

void set32(std::string& out, std::size_t at, std::uint32_t value) {
    set16(out, at, static_cast<std::uint16_t>(value & 0xFFFF));
    set16(out, at + 2, static_cast<std::uint16_t>(value >> 16));
}

std::string record(std::uint16_t type, std::string_view data) {
    if (data.size() > kMaxRecordData) throw Refusal{"a record too long"};
    std::string out;
    out.reserve(4 + data.size());
    put16(out, type);
    put16(out, static_cast<std::uint16_t>(data.size()));
    out.append(data);
    return out;
}

std::u16string utf16_of(std::string_view utf8) {
    std::u16string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        if (i + length > utf8.size()) throw Refusal{"a text that is not UTF-8"};
        char32_t c = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
        for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
        i += length;
    }
    return out;
}

std::string f64_bytes(double value) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    std::string out;
    put32(out, static_cast<std::uint32_t>(bits & 0xFFFFFFFFu));
    put32(out, static_cast<std::uint32_t>(bits >> 32));
    return out;
}

// The RK form of a number, when it has one that reads back exactly.
std::optional<std::uint32_t> rk_of(double value) {
    for (const bool hundredths : {false, true}) {
        const double scaled = hundredths ? value * 100 : value;
        std::optional<std::uint32_t> rk;
        if (std::floor(scaled) == scaled && scaled >= -536870912.0 && scaled < 536870912.0) {
            rk = (static_cast<std::uint32_t>(static_cast<std::int32_t>(scaled)) << 2) | 0x02;
        } else {
            std::uint64_t bits = 0;
            std::memcpy(&bits, &scaled, sizeof bits);
            if ((bits & 0x3FFFFFFFFull) == 0) rk = static_cast<std::uint32_t>(bits >> 32);
        }
        if (rk && hundredths) *rk |= 0x01;
        if (rk && biff::rk_number(*rk) == value && std::signbit(biff::rk_number(*rk)) == std::signbit(value)) return rk;
    }
    return std::nullopt;
}

double number_of(const std::string& text) {
    double value = 0;
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || at != end || !std::isfinite(value)) throw Refusal{"a number not read: " + text};
    return value;
}

std::uint8_t error_code(const std::string& name) {
    static const std::map<std::string, std::uint8_t> codes{{"#NULL!", 0x00}, {"#DIV/0!", 0x07}, {"#VALUE!", 0x0F},
                                                           {"#REF!", 0x17},  {"#NAME?", 0x1D},  {"#NUM!", 0x24},
                                                           {"#N/A", 0x2A}};
    const auto found = codes.find(name);
    if (found == codes.end()) throw Refusal{"an error the file format has not: " + name};
    return found->second;
}

// A formula's text result: STRING, in one record.
std::string string_record(const std::string& utf8) {
    const std::u16string text = utf16_of(utf8);
    const bool wide = std::any_of(text.begin(), text.end(), [](char16_t c) { return c > 0xFF; });
    std::string data;
    put16(data, static_cast<std::uint16_t>(text.size()));
    data.push_back(static_cast<char>(wide ? 0x01 : 0x00));
    for (char16_t c : text) {
        if (wide)
            put16(data, static_cast<std::uint16_t>(c));
        else
            data.push_back(static_cast<char>(c));
    }
    if (data.size() > kMaxRecordData) throw Refusal{"a formula's text result too long"};
    return record(biff::kString, data);
}

StringTable::StringTable(const std::vector<std::string_view>& parts, std::uint16_t bucket_size)
    : bucket_size_(std::max<std::uint16_t>(bucket_size, 1)) {
    if (parts.empty()) {
        parts_.emplace_back(8, '\0');
        return;
    }
    for (auto part : parts) parts_.emplace_back(part);
    total_ = biff::u32(parts_[0], 0);
    unique_ = biff::u32(parts_[0], 4);
    // Walks the texts: a header never runs over a record's end, characters
    // go on in the next record after a new flags byte, runs and phonetic
    // data go on without one.
    std::size_t p = 0, at = 8;
    auto fail = [&](const char* why) { unreadable_ = why; };
    for (std::uint32_t i = 0; i < unique_ && !unreadable_; ++i) {
        if (at == parts_[p].size() && p + 1 < parts_.size()) ++p, at = 0;
        const std::string& part = parts_[p];
        if (at + 3 > part.size()) {
            fail("a shared text's header split");
            return;
        }
        places_.push_back({p, at});
        std::size_t count = biff::u16(part, at);
        auto flags = static_cast<std::uint8_t>(part[at + 2]);
        at += 3;
        std::size_t runs = 0, phonetic = 0;
        if (flags & 0x08) runs = biff::u16(part, at), at += 2;
        if (flags & 0x04) phonetic = biff::u32(part, at), at += 4;
        if (at > part.size()) {
            fail("a shared text's header split");
            return;
        }
        std::u16string text;
        while (count > 0) {
            const std::size_t width = (flags & 0x01) ? 2 : 1;
            std::size_t fits = (parts_[p].size() - at) / width;
            if (fits == 0) {
                if (++p >= parts_.size() || parts_[p].empty()) {
                    fail("a shared text cut short");
                    return;
                }
                flags = static_cast<std::uint8_t>(parts_[p][0]);
                at = 1;
                continue;
            }
            fits = std::min(fits, count);
            for (std::size_t k = 0; k < fits; ++k)
                text.push_back(static_cast<char16_t>(width == 2 ? biff::u16(parts_[p], at + 2 * k)
                                                                : static_cast<unsigned char>(parts_[p][at + k])));
            at += fits * width;
            count -= fits;
        }
        for (std::size_t skip = runs * 4 + phonetic; skip > 0;) {
            if (at == parts_[p].size()) {
                if (++p >= parts_.size()) {
                    fail("a shared text cut short");
                    return;
                }
                at = 0;
            }
            const std::size_t n = std::min(skip, parts_[p].size() - at);
            at += n;
            skip -= n;
        }
        if (runs == 0 && phonetic == 0) {
            std::string bytes;
            for (char16_t c : text) put16(bytes, static_cast<std::uint16_t>(c));
            plain_.try_emplace(biff::utf16_to_utf8(bytes), i);
        }
    }
    if (!unreadable_ && (p + 1 != parts_.size() || at != parts_[p].size()))
        fail("the shared texts not read to the end");
}

std::uint32_t StringTable::index_of(const std::string& utf8) {
    if (unreadable_) throw Refusal{*unreadable_};
    changed_ = true;
    ++total_;
    if (const auto found = plain_.find(utf8); found != plain_.end()) return found->second;
    const std::u16string text = utf16_of(utf8);
    if (text.size() > 32767) throw Refusal{"a text too long for a cell"};
    append(text);
    plain_.emplace(utf8, unique_);
    return unique_++;
}

void StringTable::drop_reference() {
    changed_ = true;
    if (total_ > 0) --total_;
}

void StringTable::append(const std::u16string& text) {
    const bool wide = std::any_of(text.begin(), text.end(), [](char16_t c) { return c > 0xFF; });
    const std::size_t width = wide ? 2 : 1;
    auto room = [&] { return kMaxRecordData - parts_.back().size(); };
    if (room() < 3 + (text.empty() ? 0 : width)) parts_.emplace_back();
    places_.push_back({parts_.size() - 1, parts_.back().size()});
    put16(parts_.back(), static_cast<std::uint16_t>(text.size()));
    parts_.back().push_back(static_cast<char>(wide ? 0x01 : 0x00));
    for (char16_t c : text) {
        if (room() < width) {
            parts_.emplace_back(1, static_cast<char>(wide ? 0x01 : 0x00));
        }
        if (wide)
            put16(parts_.back(), static_cast<std::uint16_t>(c));
        else
            parts_.back().push_back(static_cast<char>(c));
    }
}

std::string StringTable::records(std::size_t at) const {
    std::string first = parts_[0];
    set32(first, 0, total_);
    set32(first, 4, unique_);
    std::string out = record(biff::kSst, first);
    std::vector<std::size_t> starts{at};  // of each part's record
    for (std::size_t i = 1; i < parts_.size(); ++i) {
        starts.push_back(at + out.size());
        out += record(biff::kContinue, parts_[i]);
    }
    // EXTSST: where every bucket's first text starts, in the stream and in its record.
    std::size_t bucket = bucket_size_;
    while ((places_.size() + bucket - 1) / bucket * 8 + 2 > kMaxRecordData) bucket *= 2;
    std::string extsst;
    put16(extsst, static_cast<std::uint16_t>(bucket));
    for (std::size_t i = 0; i < places_.size(); i += bucket) {
        const Place& place = places_[i];
        put32(extsst, static_cast<std::uint32_t>(starts[place.part] + 4 + place.offset));
        put16(extsst, static_cast<std::uint16_t>(4 + place.offset));
        put16(extsst, 0);
    }
    return out + record(biff::kExtSst, extsst);
}

}  // namespace orvalde::patch::xls
