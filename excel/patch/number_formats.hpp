// A workbook's styles part taking cell formats that differ from one it has
// only in their number format: what a cell gets when a macro writes a date
// into it and the spreadsheet application shows it as one.
#pragma once

#include "excel/patch/raw_part.hpp"

#include <map>
#include <memory>
#include <string>
#include <utility>

namespace orvalde::patch {

class NumberFormats {
public:
    // Nothing when the part would not come out as it is or has no cell formats.
    static std::unique_ptr<NumberFormats> parse(const std::string& styles);

    // The index of the cell format `style` (an index into the cell formats,
    // as a cell's `s` gives it) with the number format `code` (the file
    // format's own code, "General" for none), added when the part has none
    // such. Empty when `style` is not one of its cell formats.
    std::string with_code(const std::string& style, const std::string& code);

    bool changed() const { return changed_; }
    std::string print() const { return part_->print(); }

private:
    explicit NumberFormats(std::unique_ptr<RawPart> part) : part_(std::move(part)) {}
    unsigned id_of(const std::string& code);

    std::unique_ptr<RawPart> part_;
    std::map<std::pair<std::string, std::string>, std::string> made_;
    bool changed_ = false;
};

}  // namespace orvalde::patch
