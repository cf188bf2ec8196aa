// The stand-in's cells and a sheet's used range, read as Excel answers it:
// one value for a range of one cell, else a 2-D array from 1 (rows, then
// columns) of VARIANTs; Formula gives a constant as its text and "" for an
// empty cell.
#include "tests/excel/com/standin.hpp"

#include <algorithm>
#include <cmath>
#include <cwchar>

namespace standin {

namespace {

// CVErr values as Excel gives them in a VARIANT of VT_ERROR.
constexpr std::pair<const wchar_t*, long> kErrors[] = {{L"#NULL!", 2000}, {L"#DIV/0!", 2007}, {L"#VALUE!", 2015},
                                                       {L"#REF!", 2023},  {L"#NAME?", 2029},  {L"#NUM!", 2036},
                                                       {L"#N/A", 2042}};

// A null `cell` gives VT_EMPTY, and so does a cell with a format only, whose type is copied as it
// is. For text the VARIANT owns the new BSTR, so whoever receives it has to clear it.
void set_value(VARIANT* out, const Cell* cell) {
    VariantInit(out);
    if (!cell) return;  // VT_EMPTY
    out->vt = cell->type;
    if (cell->type == VT_R8) out->dblVal = cell->number;
    if (cell->type == VT_BOOL) out->boolVal = cell->boolean ? VARIANT_TRUE : VARIANT_FALSE;
    if (cell->type == VT_ERROR) out->scode = cell->error;
    if (cell->type == VT_BSTR)
        out->bstrVal = SysAllocStringLen(cell->text.data(), static_cast<UINT>(cell->text.size()));
}

// Value: a number as its format shows it, a date or time as a DATE (the same
// number in the 1900 date system from March 1900 on), an amount as Currency
// (to four places).
void set_value_as_shown(VARIANT* out, const Cell* cell) {
    set_value(out, cell);
    // A format changes numbers only; text, booleans and errors stay as set_value left them.
    if (!cell || cell->type != VT_R8) return;
    if (cell->format == NumberFormat::date) {
        out->vt = VT_DATE;
        out->date = cell->number;
    } else if (cell->format == NumberFormat::currency) {
        out->vt = VT_CY;
        // VT_CY is an integer count of ten-thousandths: 1.5 becomes 15000, and 2.00006 is rounded
        // to 20001.
        out->cyVal.int64 = std::llround(cell->number * 10'000);
    }
}

std::wstring constant_text(const Cell& cell) {
    if (cell.type == VT_BOOL) return cell.boolean ? L"TRUE" : L"FALSE";
    if (cell.type == VT_R8) {
        wchar_t text[64];
        // Fifteen significant digits hide binary noise (0.1 + 0.2 prints as 0.3) and print whole
        // numbers without a decimal point.
        std::swprintf(text, 64, L"%.15g", cell.number);
        return text;
    }
    // The low word holds the CVErr number: 0x800A07D7 gives 0x07D7, which is 2007, so "#DIV/0!".
    if (cell.type == VT_ERROR)
        for (const auto& [name, code] : kErrors)
            if ((cell.error & 0xFFFF) == code) return name;
    return cell.text;
}

// Always a string, unlike set_value: a gap in the range gives "" and not VT_EMPTY.
void set_formula(VARIANT* out, const Cell* cell) {
    VariantInit(out);
    const std::wstring text = !cell ? L"" : !cell->formula.empty() ? cell->formula : constant_text(*cell);
    out->vt = VT_BSTR;
    out->bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

class Count : public Object {
public:
    explicit Count(long count) : Object({L"Count"}), count_(count) {}

protected:
    void member(const std::wstring&, std::vector<VARIANT*>&, VARIANT*, VARIANT* result) override {
        set_int(result, count_);
    }

private:
    long count_;
};

class UsedRange : public Object {
public:
    UsedRange(const Cells& cells, std::wstring where)
        : Object({L"Row", L"Column", L"Rows", L"Columns", L"Count", L"Value", L"Value2", L"Formula"}),
          cells_(cells),
          where_(std::move(where)) {
        // The bounds start inverted, so the first cell replaces them. Cells at B3 and D2 give rows
        // 2 to 3 and columns 2 to 4. Cells with a format only count too.
        for (const auto& [at, cell] : cells_) {
            top_ = std::min(top_, at.first);
            left_ = std::min(left_, at.second);
            bottom_ = std::max(bottom_, at.first);
            right_ = std::max(right_, at.second);
        }
        // Without cells the inverted start values would remain and give a negative row count.
        if (cells_.empty()) top_ = left_ = bottom_ = right_ = 1;
    }

protected:
    void member(const std::wstring& name, std::vector<VARIANT*>&, VARIANT* put, VARIANT* result) override {
        const long rows = bottom_ - top_ + 1, columns = right_ - left_ + 1;
        if (name == L"Row") return set_int(result, top_);
        if (name == L"Column") return set_int(result, left_);
        if (name == L"Rows") return set_object(result, new Count(rows));
        if (name == L"Columns") return set_object(result, new Count(columns));
        if (name == L"Count") return set_int(result, rows * columns);
        // Value, Value2 and Formula are the members left here, and a put to them is refused before
        // the read is journalled.
        if (put) throw Raise{static_cast<HRESULT>(0x800A03EC), L"STAND-IN: cells are not written here"};
        journal(L"Range." + name, where_);
        auto fill = name == L"Formula" ? set_formula : name == L"Value" ? set_value_as_shown : set_value;
        auto cell_at = [&](long row, long column) {
            const auto it = cells_.find({row, column});
            // A gap inside the range gives nullptr, which the three fill functions accept.
            return it == cells_.end() ? nullptr : &it->second;
        };
        if (!result) return;
        if (rows == 1 && columns == 1) return fill(result, cell_at(top_, left_));
        SAFEARRAYBOUND bounds[2] = {{static_cast<ULONG>(rows), 1}, {static_cast<ULONG>(columns), 1}};
        SAFEARRAY* array = SafeArrayCreate(VT_VARIANT, 2, bounds);
        for (long r = 1; r <= rows; ++r)
            for (long c = 1; c <= columns; ++c) {
                VARIANT value;
                fill(&value, cell_at(top_ + r - 1, left_ + c - 1));
                LONG index[2] = {r, c};
                SafeArrayPutElement(array, index, &value);
                // SafeArrayPutElement stores a copy, so the local VARIANT must free its own BSTR.
                VariantClear(&value);
            }
        // The array now belongs to `result`, and the caller frees it by clearing that.
        result->vt = VT_ARRAY | VT_VARIANT;
        result->parray = array;
    }

private:
    Cells cells_;
    std::wstring where_;
    long top_ = 1'048'576, left_ = 16'384, bottom_ = 1, right_ = 1;
};

}  // namespace

Cell parse_cell(const std::wstring& value) {
    Cell cell;
    for (const auto& [name, code] : kErrors)
        if (value == name) {
            cell.type = VT_ERROR;
            // For example 0x800A0000 | 2042 is 0x800A07FA for "#N/A"; constant_text takes the low
            // word back out.
            cell.error = static_cast<SCODE>(0x800A0000 | code);
            return cell;
        }
    if (value == L"TRUE" || value == L"FALSE") {
        cell.type = VT_BOOL;
        cell.boolean = value == L"TRUE";
        return cell;
    }
    wchar_t* end = nullptr;
    const double number = std::wcstod(value.c_str(), &end);
    // The number must use up the whole text, so "12 pcs" stays text. The empty check is needed
    // because wcstod consumes nothing of "" and would pass it as 0.
    if (!value.empty() && end == value.c_str() + value.size()) {
        cell.type = VT_R8;
        cell.number = number;
        return cell;
    }
    cell.text = value;
    return cell;
}

// Replaces the whole content, an old formula included, and creates a missing cell with the general
// format. The returned reference lets load_book add a formula afterwards.
Cell& put_cell(Cells& cells, std::pair<long, long> at, Cell content) {
    Cell& cell = cells[at];
    content.format = cell.format;
    return cell = std::move(content);
}

std::pair<long, long> parse_address(const std::wstring& address) {
    long column = 0, row = 0;
    std::size_t i = 0;
    // Letters count in base 26 without a zero: "AB12" gives 1 * 26 + 2 = 28, so (12, 28).
    for (; i < address.size() && address[i] >= L'A' && address[i] <= L'Z'; ++i)
        column = column * 26 + (address[i] - L'A' + 1);
    for (; i < address.size() && address[i] >= L'0' && address[i] <= L'9'; ++i) row = row * 10 + (address[i] - L'0');
    // Refuses leftovers ("B3x"), a missing part ("B", "3"), row 0 and lower-case letters.
    if (i != address.size() || row == 0 || column == 0)
        throw Raise{static_cast<HRESULT>(0x800A03EC), L"STAND-IN: no cell " + address};
    return {row, column};
}

Object* make_used_range(const Cells& cells, const std::wstring& where) { return new UsedRange(cells, where); }

}  // namespace standin
