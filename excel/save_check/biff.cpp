/*
 * Decodes the basic pieces of a BIFF stream: records, little-endian numbers, packed numbers and
 * strings. Reader steps from record to record, while Segments reads several pieces of data as one
 * run of bytes, as needed when a string goes on in a further record. Text comes out as UTF-8,
 * whether it was UTF-16, Latin-1 or in a Windows code page. Reads past the end give 0 or a shorter
 * text instead of an error, so a caller has to check for the end where the difference matters.
 */
#include "excel/save_check/biff.hpp"

#include <iconv.h>

#include <algorithm>
#include <cstring>

namespace orvalde::save_check::biff {

bool Reader::next(Record& record) {
    // A record is two bytes of type, two of length, then the body: with length 6 at offset 0, the
    // next one starts at 10. A header or body cut off by the end returns false and leaves both at_
    // and record as they were.
    if (at_ + 4 > stream_.size()) return false;
    const std::size_t length = u16(stream_, at_ + 2);
    if (at_ + 4 + length > stream_.size()) return false;
    record = {u16(stream_, at_), stream_.substr(at_ + 4, length), at_};
    at_ += 4 + length;
    return true;
}

// The type of the next record without moving on, or 0 when no whole header is left. The body is
// not checked, so next() can still return false.
std::uint16_t Reader::peek() const { return at_ + 4 <= stream_.size() ? u16(stream_, at_) : 0; }

std::uint16_t u16(std::string_view data, std::size_t at) {
    if (at + 2 > data.size()) return 0;
    // Where char is signed, a byte from 0x80 up would be sign-extended and fill the high bits; the
    // casts prevent that.
    return static_cast<std::uint16_t>(static_cast<unsigned char>(data[at]) | static_cast<unsigned char>(data[at + 1])
                                                                                 << 8);
}

std::uint32_t u32(std::string_view data, std::size_t at) {
    if (at + 4 > data.size()) return 0;
    return static_cast<std::uint32_t>(u16(data, at)) | static_cast<std::uint32_t>(u16(data, at + 2)) << 16;
}

double f64(std::string_view data, std::size_t at) {
    const std::uint64_t bits = static_cast<std::uint64_t>(u32(data, at)) | static_cast<std::uint64_t>(u32(data, at + 4))
                                                                               << 32;
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

double rk_number(std::uint32_t rk) {
    double value = 0;
    // Bit 1 marks a signed 30-bit integer; otherwise the upper 30 bits are those of a double whose
    // other bits are 0. Bit 0 divides by 100. For 0xC0E7 both are set: 49383 >> 2 = 12345, so
    // 123.45. The cast to a signed type before the shift keeps negative numbers negative.
    if (rk & 0x02) {
        value = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
    } else {
        const std::uint64_t bits = static_cast<std::uint64_t>(rk & 0xFFFFFFFCu) << 32;
        std::memcpy(&value, &bits, sizeof value);
    }
    return (rk & 0x01) ? value / 100 : value;
}

namespace {

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        // U+3042 becomes E3 81 82: the top 4 bits, then twice 6 bits.
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// iconv's name of a Windows code page, or "" for one taken as Latin-1.
std::string iconv_name(int code_page) {
    if (code_page == 367) return "ASCII";
    if (code_page == 10000) return "MACINTOSH";
    // The ranges also take in numbers that iconv does not know; iconv_open then fails and the text
    // is read as Latin-1.
    if ((code_page >= 437 && code_page <= 950) || (code_page >= 1250 && code_page <= 1258))
        return "CP" + std::to_string(code_page);
    return "";
}

}  // namespace

std::string utf16_to_utf8(std::string_view utf16le) {
    std::string out;
    out.reserve(utf16le.size());
    for (std::size_t i = 0; i + 1 < utf16le.size(); i += 2) {
        char32_t c = u16(utf16le, i);
        // A surrogate pair makes one character: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
        // 0x1F600. The extra step of 2 skips the low half. An odd byte at the end of the data is
        // ignored.
        if (c >= 0xD800 && c < 0xDC00 && i + 3 < utf16le.size()) {
            const char32_t low = u16(utf16le, i + 2);
            if (low >= 0xDC00 && low < 0xE000) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        if (c >= 0xD800 && c < 0xE000) c = 0xFFFD;  // an unpaired surrogate
        append_utf8(out, c);
    }
    return out;
}

std::string latin1_to_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (unsigned char b : bytes) append_utf8(out, b);
    return out;
}

struct CodePage::Converter {
    iconv_t cd;
};

CodePage::CodePage(int code_page) {
    const std::string name = iconv_name(code_page);
    if (name.empty()) return;
    const iconv_t cd = iconv_open("UTF-8", name.c_str());
    if (cd != reinterpret_cast<iconv_t>(-1))  // NOLINT(performance-no-int-to-ptr): iconv_open's failure
        converter_ = std::make_unique<Converter>(Converter{cd});
}

CodePage::~CodePage() {
    if (converter_) iconv_close(converter_->cd);
}

std::string CodePage::decode(std::string_view bytes) const {
    if (!converter_ || bytes.empty()) return latin1_to_utf8(bytes);
    // Puts the converter back in its initial state, so nothing is left over from an earlier text
    // that failed. The state is shared by the calls although decode is const, so one CodePage must
    // not decode on two threads at once.
    iconv(converter_->cd, nullptr, nullptr, nullptr, nullptr);
    std::string in(bytes);
    // Four bytes, the longest UTF-8 character, for each input byte.
    std::string out(bytes.size() * 4, '\0');
    char* in_at = in.data();
    std::size_t in_left = in.size();
    char* out_at = out.data();
    std::size_t out_left = out.size();
    // One byte that does not convert sends the whole text to Latin-1, so a result never mixes the
    // two readings.
    if (iconv(converter_->cd, &in_at, &in_left, &out_at, &out_left) == static_cast<std::size_t>(-1))
        return latin1_to_utf8(bytes);
    out.resize(out.size() - out_left);
    return out;
}

bool Segments::settle() {
    // Moves past used-up and empty parts. After true, at_ is inside the current part, which byte()
    // and skip() rely on.
    while (part_ < parts_.size() && at_ >= parts_[part_].size()) {
        ++part_;
        at_ = 0;
    }
    return part_ < parts_.size();
}

bool Segments::at_end() const {
    // Only the current part counts from at_, later ones from 0. Empty parts at the end do not
    // count as data, and the position does not move.
    for (std::size_t p = part_; p < parts_.size(); ++p)
        if ((p == part_ ? at_ : 0) < parts_[p].size()) return false;
    return true;
}

std::uint8_t Segments::byte() {
    if (!settle()) return 0;
    return static_cast<std::uint8_t>(parts_[part_][at_++]);
}

std::uint16_t Segments::u16() {
    // Read in a statement of its own, since the operands of | have no fixed order and the low byte
    // must come first.
    const std::uint16_t low = byte();
    return static_cast<std::uint16_t>(low | byte() << 8);
}

std::uint32_t Segments::u32() {
    const std::uint32_t low = u16();
    return low | static_cast<std::uint32_t>(u16()) << 16;
}

void Segments::skip(std::size_t count) {
    while (count > 0 && settle()) {
        const std::size_t step = std::min(count, parts_[part_].size() - at_);
        at_ += step;
        count -= step;
    }
}

std::string Segments::characters(std::size_t count, bool high_byte) {
    std::string out;
    while (count > 0) {
        // Of 10 characters with 6 in this part, the other 4 follow a new flag byte in the next,
        // and may have another width. A text that ends exactly with its part leaves the loop
        // first, so the next part's first byte is not taken for a flag.
        if (part_ < parts_.size() && at_ >= parts_[part_].size()) {
            if (!settle()) break;
            high_byte = (byte() & 0x01) != 0;  // a continued text states its width again
            continue;
        }
        if (part_ >= parts_.size()) break;
        const std::string_view part = parts_[part_];
        const std::size_t width = high_byte ? 2 : 1;
        const std::size_t n = std::min(count, (part.size() - at_) / width);
        if (n == 0) break;  // a character cut in two: the data is broken
        const std::string_view bytes = part.substr(at_, n * width);
        out += high_byte ? utf16_to_utf8(bytes) : latin1_to_utf8(bytes);
        at_ += n * width;
        count -= n;
    }
    return out;
}

std::string Segments::unicode_string(bool long_length) {
    const std::size_t count = long_length ? u16() : byte();
    const std::uint8_t flags = byte();
    // The counts of formatting runs and phonetic bytes stand before the characters, their data
    // after them. Both are read here in file order and skipped after the text, 4 bytes a run, so
    // that the position ends at whatever follows the string.
    const std::size_t runs = (flags & 0x08) ? u16() : 0;
    const std::size_t phonetic = (flags & 0x04) ? u32() : 0;
    std::string text = characters(count, (flags & 0x01) != 0);
    skip(runs * 4 + phonetic);
    return text;
}

std::size_t Segments::consumed() const {
    std::size_t n = 0;
    for (std::size_t p = 0; p < part_ && p < parts_.size(); ++p) n += parts_[p].size();
    return n + at_;
}

std::string unicode_string(std::string_view data, std::size_t& at, bool long_length) {
    // An offset beyond the end gives no data: the text is empty and at does not move.
    Segments segments({data.substr(std::min(at, data.size()))});
    std::string text = segments.unicode_string(long_length);
    at += segments.consumed();
    return text;
}

}  // namespace orvalde::save_check::biff
