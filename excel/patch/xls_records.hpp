// What the .xls writer's parts share: writing records and their fields, the
// shared strings table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orvalde::patch::xls {

// Thrown where the workbook cannot be written exactly: the engine's save does it.
struct Refusal {
    std::string why;
};

inline constexpr std::size_t kMaxRecordData = 8224;

void put16(std::string& out, std::uint16_t value);
void put32(std::string& out, std::uint32_t value);
void set16(std::string& out, std::size_t at, std::uint16_t value);
void set32(std::string& out, std::size_t at, std::uint32_t value);
// A record with its header.
std::string record(std::uint16_t type, std::string_view data);
// A text as UTF-16 code units.
std::u16string utf16_of(std::string_view utf8);

// A number's 8 bytes; its RK form, when it has one that reads back exactly.
std::string f64_bytes(double value);
std::optional<std::uint32_t> rk_of(double value);
// A number's shortest text read back.
double number_of(const std::string& text);
// The code of an error's name ("#DIV/0!").
std::uint8_t error_code(const std::string& name);
// A formula's text result: its STRING record.
std::string string_record(const std::string& utf8);

// The shared strings table (SST, its CONTINUE records, EXTSST): the texts it
// has, and new ones written at its end.
class StringTable {
public:
    // `parts`: the data of SST and of each CONTINUE after it; none when the
    // workbook has no table.
    explicit StringTable(const std::vector<std::string_view>& parts, std::uint16_t bucket_size = 8);
    // The index of a text (one the table has without formatting runs, or a
    // new one at its end); counts one more cell that refers to it.
    std::uint32_t index_of(const std::string& utf8);
    // One cell fewer refers to the table.
    void drop_reference();
    bool changed() const { return changed_; }
    // The SST and CONTINUE records and the EXTSST after them, for stream position `at`.
    std::string records(std::size_t at) const;

private:
    struct Place {
        std::size_t part, offset;  // where a text starts
    };
    void append(const std::u16string& text);
    std::vector<std::string> parts_;
    std::vector<Place> places_;
    std::unordered_map<std::string, std::uint32_t> plain_;  // a text without runs -> its index
    std::optional<std::string> unreadable_;                 // why the table could not be read
    std::uint32_t total_ = 0, unique_ = 0;
    std::uint16_t bucket_size_ = 8;
    bool changed_ = false;
};

}  // namespace orvalde::patch::xls
