// The records of a BIFF stream (the workbook stream of an .xls compound file)
// and the texts inside them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvalde::save_check::biff {

// Record types the save check reads and the patch writes.
enum Type : std::uint16_t {
    kFormula = 0x0006,
    kEof = 0x000A,
    kProtect = 0x0012,
    kName = 0x0018,
    kWindowProtect = 0x0019,
    kNote = 0x001C,
    kFilePass = 0x002F,
    kContinue = 0x003C,
    kCodePage = 0x0042,
    kObj = 0x005D,
    kColInfo = 0x007D,
    kBoundSheet = 0x0085,
    kSxView = 0x00B0,
    kMulRk = 0x00BD,
    kMulBlank = 0x00BE,
    kRString = 0x00D6,
    kDbCell = 0x00D7,
    kSst = 0x00FC,
    kLabelSst = 0x00FD,
    kExtSst = 0x00FF,
    kUserBView = 0x01A9,
    kUserSViewBegin = 0x01AA,
    kCfHeader = 0x01B0,
    kCf = 0x01B1,
    kDv = 0x01BE,
    kDimensions = 0x0200,
    kBlank = 0x0201,
    kNumber = 0x0203,
    kLabel = 0x0204,
    kBoolErr = 0x0205,
    kString = 0x0207,
    kRow = 0x0208,
    kIndex = 0x020B,
    kArray = 0x0221,
    kDefaultRowHeight = 0x0225,
    kTable = 0x0236,
    kRk = 0x027E,
    kSharedFormula = 0x04BC,
    kBof = 0x0809,
    kFeat = 0x0868,
    kCf12 = 0x087A,
};

// BOF's substream kinds.
enum SubstreamKind : std::uint16_t {
    kGlobals = 0x0005,
    kVbModule = 0x0006,
    kWorksheet = 0x0010,
    kChart = 0x0020,
    kMacroSheet = 0x0040,
};

struct Record {
    std::uint16_t type = 0;
    std::string_view data;
    std::size_t offset = 0;  // of its header in the stream
};

// Reads records one after another from a position of the stream. A record
// cut short by the stream's end ends the walk.
class Reader {
public:
    Reader(std::string_view stream, std::size_t offset) : stream_(stream), at_(offset) {}
    bool next(Record& record);
    // The type of the record next() would give, or 0 at the end.
    std::uint16_t peek() const;

private:
    std::string_view stream_;
    std::size_t at_;
};

// Little-endian fields; 0 for a field past the data's end.
std::uint16_t u16(std::string_view data, std::size_t at);
std::uint32_t u32(std::string_view data, std::size_t at);
double f64(std::string_view data, std::size_t at);
double rk_number(std::uint32_t rk);

std::string utf16_to_utf8(std::string_view utf16le);
std::string latin1_to_utf8(std::string_view bytes);

// 8-bit texts in the workbook's code page (BIFF5; BIFF8's compressed texts are
// Latin-1 whatever the code page).
class CodePage {
public:
    explicit CodePage(int code_page = 0);
    ~CodePage();
    CodePage(const CodePage&) = delete;
    CodePage& operator=(const CodePage&) = delete;
    // Bytes the code page cannot decode are taken as Latin-1.
    std::string decode(std::string_view bytes) const;

private:
    struct Converter;
    std::unique_ptr<Converter> converter_;
};

// A text that may run on into CONTINUE records: each one after the first
// starts again with the flags byte when it continues the characters.
class Segments {
public:
    explicit Segments(std::vector<std::string_view> parts) : parts_(std::move(parts)) {}
    bool at_end() const;
    std::uint8_t byte();
    std::uint16_t u16();
    std::uint32_t u32();
    void skip(std::size_t count);
    // `count` characters, 1 or 2 bytes each after `high_byte`, as UTF-8.
    std::string characters(std::size_t count, bool high_byte);
    // A BIFF8 unicode string: its length (1 or 2 bytes), flags, characters,
    // and the rich-text runs and phonetic data that follow them.
    std::string unicode_string(bool long_length);
    std::size_t consumed() const;  // bytes read so far

private:
    bool settle();  // steps into the next part at the end of one
    std::vector<std::string_view> parts_;
    std::size_t part_ = 0, at_ = 0;
};

// A BIFF8 unicode string whole in `data` at `at`, as UTF-8; `at` moves past it.
std::string unicode_string(std::string_view data, std::size_t& at, bool long_length);

}  // namespace orvalde::save_check::biff
