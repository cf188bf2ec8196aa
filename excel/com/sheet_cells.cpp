#include "excel/com/sheet_cells.hpp"

#include "excel/cell_text.hpp"
#include "excel/com/book_paths.hpp"

namespace orvalde::com {

namespace {

// A cell of a used range's answer: a 2-D array from 1, or, for a range of
// one cell, the value itself.
class Grid {
public:
    explicit Grid(const VARIANT& answer) : answer_(answer) {
        // An answer of any other shape leaves array_ null, and at() then decides by the VT_ARRAY
        // flag.
        if ((answer.vt & VT_ARRAY) && answer.parray && SafeArrayGetDim(answer.parray) == 2) {
            array_ = answer.parray;
            SafeArrayGetLBound(array_, 1, &row_base_);
            SafeArrayGetLBound(array_, 2, &column_base_);
        }
    }
    // Null when the answer has no such cell.
    const VARIANT* at(long row, long column) const {
        // Without a usable array the single value is cell 0, 0; an array that is not 2-D has no
        // cells at all.
        if (!array_) return row == 0 && column == 0 && !(answer_.vt & VT_ARRAY) ? &answer_ : nullptr;
        // The row is the first dimension. With both bounds at 1, row 0 and column 2 become {1, 3}.
        // An index outside the array makes the call fail, which gives null instead of a read
        // beyond it.
        LONG index[2] = {row_base_ + row, column_base_ + column};
        void* cell = nullptr;
        if (FAILED(SafeArrayPtrOfIndex(array_, index, &cell))) return nullptr;
        return static_cast<const VARIANT*>(cell);
    }

private:
    // A reference, not a copy: the answer must outlive the grid and the pointers that at()
    // returns.
    const VARIANT& answer_;
    SAFEARRAY* array_ = nullptr;
    LONG row_base_ = 0;
    LONG column_base_ = 0;
};

std::string text_of(const VARIANT& v) {
    // SysStringLen keeps text after an embedded null character; a null BSTR is an empty string.
    return v.vt == VT_BSTR && v.bstrVal ? narrow(std::wstring(v.bstrVal, SysStringLen(v.bstrVal))) : std::string();
}

// Fills value and is_number; false for an empty cell.
bool read_value(const VARIANT& v, CellContent& cell) {
    switch (v.vt) {
        case VT_EMPTY:
        case VT_NULL:
            return false;
        case VT_BSTR:
            cell.value = text_of(v);
            return true;
        case VT_BOOL:
            cell.value = v.boolVal != VARIANT_FALSE ? "TRUE" : "FALSE";
            return true;
        case VT_ERROR:
            // Automation numbers the errors 2000 above the files.
            cell.value = error_name(ErrorNumbering::excel, static_cast<int>(v.scode & 0xFFFF) - 2000);
            return true;
        default: {
            VARIANT number;
            VariantInit(&number);
            // The source is only read; the API takes it without const.
            if (SUCCEEDED(VariantChangeType(&number, const_cast<VARIANT*>(&v), 0, VT_R8))) {
                cell.value = number_text(number.dblVal);
                cell.is_number = true;
            }
            VariantClear(&number);
            return true;
        }
    }
}

// Whether any cell of Value's answer is a date or an amount of currency.
bool has_dates_or_currency(const Grid& shown, long rows, long columns) {
    for (long r = 0; r < rows; ++r)
        for (long c = 0; c < columns; ++c)
            if (const VARIANT* v = shown.at(r, c); v && (v->vt == VT_DATE || v->vt == VT_CY)) return true;
    return false;
}

}  // namespace

std::vector<SheetCells> read_sheet_cells(const Caller& caller, IDispatch* workbook, const std::wstring& path,
                                         std::size_t bound) {
    const std::string what = "ブック" + named(path) + "のセルを読めませんでした";
    Ptr<IDispatch> sheets = caller.get_object(workbook, L"Worksheets", {}, what);
    const long count = caller.get_int(sheets.get(), L"Count", what);
    std::vector<SheetCells> out;
    std::size_t read = 0;
    for (long i = 1; i <= count; ++i) {
        Variant index = Variant::int32(i);
        Ptr<IDispatch> sheet = caller.get_object(sheets.get(), L"Item", {&index}, what);
        SheetCells& cells = out.emplace_back();
        cells.name = narrow(caller.get_text(sheet.get(), L"Name", what));
        Ptr<IDispatch> used = caller.get_object(sheet.get(), L"UsedRange", {}, what);
        const long first_row = caller.get_int(used.get(), L"Row", what);
        const long first_column = caller.get_int(used.get(), L"Column", what);
        const long rows = caller.get_int(caller.get_object(used.get(), L"Rows", {}, what).get(), L"Count", what);
        const long columns = caller.get_int(caller.get_object(used.get(), L"Columns", {}, what).get(), L"Count", what);
        const std::size_t area = static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns);
        if (area > bound - read) {
            cells.too_big = true;
            continue;
        }
        read += area;
        // Value tells a cell shown as a date or a time (VT_DATE) and an
        // amount of currency (VT_CY, cut to four places); for anything else
        // it gives what Value2 gives. Value2, read only for a sheet that holds
        // either, gives their numbers whole.
        Variant shown, values, formulas;
        caller.call(used.get(), L"Value", DISPATCH_PROPERTYGET, {}, shown.get(), what);
        const Grid shown_grid(*shown);
        const bool typed = has_dates_or_currency(shown_grid, rows, columns);
        if (typed) caller.call(used.get(), L"Value2", DISPATCH_PROPERTYGET, {}, values.get(), what);
        caller.call(used.get(), L"Formula", DISPATCH_PROPERTYGET, {}, formulas.get(), what);
        const Grid value_grid(typed ? *values : *shown), formula_grid(*formulas);
        for (long r = 0; r < rows; ++r)
            for (long c = 0; c < columns; ++c) {
                CellContent cell;
                cell.row = static_cast<std::uint32_t>(first_row - 1 + r);
                cell.column = static_cast<std::uint32_t>(first_column - 1 + c);
                const VARIANT* value = value_grid.at(r, c);
                const bool has_value = value && read_value(*value, cell);
                if (cell.is_number)
                    if (const VARIANT* as_shown = shown_grid.at(r, c)) cell.is_date = as_shown->vt == VT_DATE;
                if (const VARIANT* formula = formula_grid.at(r, c)) {
                    std::string text = text_of(*formula);
                    if (text.starts_with("=")) cell.formula = std::move(text);
                }
                if (has_value || !cell.formula.empty()) cells.cells.push_back(std::move(cell));
            }
    }
    return out;
}

}  // namespace orvalde::com
