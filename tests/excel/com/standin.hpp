// The parts of the stand-in automation server (see standin_server.cpp) that
// its object model and its server plumbing share.
#pragma once

#include "excel/com/com_support.hpp"

#include <windows.h>
#include <oleauto.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace standin {

using orvalde::com::narrow;
using orvalde::com::widen;

// Appends "<pid>\t<member>\t<argument>" to the journal file named by
// ORVALDE_STANDIN_JOURNAL.
void journal(const std::wstring& member, const std::wstring& argument = {});

bool same_text_ignoring_case(const std::wstring& a, const std::wstring& b);

// An error raised to the caller as Excel raises one: DISP_E_EXCEPTION with
// the code and a description (which may be empty).
struct Raise {
    HRESULT code;
    std::wstring description;
};

// The live objects; with none left a hidden instance ends, as Excel does.
void object_added();
void object_removed();
// Set by Application.Visible.
extern bool g_visible;

std::wstring text_arg(VARIANT& v);
bool bool_arg(VARIANT& v);
void set_text(VARIANT* result, const std::wstring& s);
void set_bool(VARIANT* result, bool b);
void set_int(VARIANT* result, long i);

// An IDispatch with a fixed list of member names and one handler for them.
class Object : public IDispatch {
public:
    explicit Object(std::vector<std::wstring> members);
    virtual ~Object();

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                     EXCEPINFO* info, UINT*) override;

protected:
    // `args` in natural order without the value of a property put, `put`.
    virtual void member(const std::wstring& name, std::vector<VARIANT*>& args, VARIANT* put, VARIANT* result) = 0;
    static void set_object(VARIANT* result, Object* object);

private:
    LONG refs_ = 1;
    std::vector<std::wstring> members_;
};

// The kinds of number format that change what Range.Value gives.
enum class NumberFormat { general, date, currency };

// A cell of a stand-in sheet: its value as Value2 gives it, its formula and
// its number format.
struct Cell {
    VARTYPE type = VT_BSTR;  // VT_R8, VT_BSTR, VT_BOOL, VT_ERROR, or VT_EMPTY for a cell with a format only
    double number = 0;
    std::wstring text;
    bool boolean = false;
    SCODE error = 0;
    std::wstring formula;  // "" for a constant
    NumberFormat format = NumberFormat::general;
};
// By (row, column), from 1.
using Cells = std::map<std::pair<long, long>, Cell>;

// A book file's "42", "TRUE", "#DIV/0!" or any other text, as Excel keeps it.
Cell parse_cell(const std::wstring& value);
// `content` put into the cell at `at`, which keeps its number format.
Cell& put_cell(Cells& cells, std::pair<long, long> at, Cell content);
// "B3" as (3, 2); throws Raise when it is no cell.
std::pair<long, long> parse_address(const std::wstring& address);
// The used range of a sheet with these cells (A1 alone for none), a copy
// of them: Row, Column, Rows.Count, Columns.Count, Count, Value, Value2 and
// Formula, as Excel answers them (Value gives a number in a date format as
// VT_DATE, in a currency format as VT_CY; Value2 gives both as VT_R8). `where` ("book/sheet") goes in the journal.
Object* make_used_range(const Cells& cells, const std::wstring& where);

// A new Application object: the stand-in's Excel.
Object* make_application();
// The window whose handle Application.Hwnd gives.
void set_main_window(HWND window);

}  // namespace standin
