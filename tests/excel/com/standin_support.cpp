#include "tests/excel/com/standin.hpp"

#include <filesystem>
#include <fstream>

namespace standin {

namespace {
// Live objects plus the locks taken through the class factory's LockServer.
LONG g_objects = 0;
}  // namespace

bool g_visible = false;

// Opened and closed on each call, so a line is in the file once this returns and a test can read
// it while the server runs. Binary mode keeps the line end a bare \n.
void journal(const std::wstring& member, const std::wstring& argument) {
    wchar_t path[MAX_PATH];
    if (!GetEnvironmentVariableW(L"ORVALDE_STANDIN_JOURNAL", path, MAX_PATH)) return;
    std::ofstream out(std::filesystem::path(path), std::ios::app | std::ios::binary);
    out << GetCurrentProcessId() << '\t' << narrow(member) << '\t' << narrow(argument) << '\n';
}

bool same_text_ignoring_case(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

void object_added() { InterlockedIncrement(&g_objects); }

void object_removed() {
    // A visible instance stays for its user after the last release, as
    // Excel does; a hidden one ends.
    if (InterlockedDecrement(&g_objects) == 0 && !g_visible) PostQuitMessage(0);
}

// Converts a copy, leaving the caller's argument as it was; a number 5 comes out as "5".
std::wstring text_arg(VARIANT& v) {
    VARIANT copy;
    VariantInit(&copy);
    if (FAILED(VariantChangeType(&copy, &v, 0, VT_BSTR))) throw Raise{DISP_E_TYPEMISMATCH, L"型が一致しません。"};
    std::wstring s(copy.bstrVal, SysStringLen(copy.bstrVal));
    VariantClear(&copy);
    return s;
}

bool bool_arg(VARIANT& v) {
    VARIANT copy;
    VariantInit(&copy);
    if (FAILED(VariantChangeType(&copy, &v, 0, VT_BOOL))) throw Raise{DISP_E_TYPEMISMATCH, L"型が一致しません。"};
    // A VT_BOOL owns no memory, so the copy needs no VariantClear.
    return copy.boolVal != VARIANT_FALSE;
}

void set_text(VARIANT* result, const std::wstring& s) {
    if (!result) return;
    result->vt = VT_BSTR;
    result->bstrVal = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
}

void set_bool(VARIANT* result, bool b) {
    if (!result) return;
    result->vt = VT_BOOL;
    result->boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
}

void set_int(VARIANT* result, long i) {
    if (!result) return;
    result->vt = VT_I4;
    result->lVal = i;
}

Object::Object(std::vector<std::wstring> members) : members_(std::move(members)) { object_added(); }

Object::~Object() { object_removed(); }

HRESULT STDMETHODCALLTYPE Object::QueryInterface(REFIID riid, void** out) {
    if (riid == IID_IUnknown || riid == IID_IDispatch) {
        *out = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE Object::AddRef() { return InterlockedIncrement(&refs_); }

ULONG STDMETHODCALLTYPE Object::Release() {
    const ULONG n = InterlockedDecrement(&refs_);
    // n is a local because refs_ is gone after the delete.
    if (n == 0) delete this;
    return n;
}

HRESULT STDMETHODCALLTYPE Object::GetTypeInfoCount(UINT* n) {
    *n = 0;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE Object::GetTypeInfo(UINT, LCID, ITypeInfo**) { return E_NOTIMPL; }

HRESULT STDMETHODCALLTYPE Object::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
    HRESULT hr = S_OK;
    for (UINT i = 0; i < count; ++i) {
        ids[i] = DISPID_UNKNOWN;
        for (std::size_t m = 0; m < members_.size(); ++m)
            if (same_text_ignoring_case(members_[m], names[i])) ids[i] = static_cast<DISPID>(m + 1);
        if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
}

HRESULT STDMETHODCALLTYPE Object::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result,
                                         EXCEPINFO* info, UINT*) {
    if (id < 1 || static_cast<std::size_t>(id) > members_.size()) return DISP_E_MEMBERNOTFOUND;
    std::vector<VARIANT*> args;  // natural order, named put value excluded
    // COM passes arguments last first, with named ones at the front: for Run("m", 5), rgvarg holds
    // 5, "m" and args becomes "m", 5. A property put has cArgs 1 and cNamedArgs 1, so args stays
    // empty and the value is rgvarg[0].
    for (UINT i = params->cArgs; i > params->cNamedArgs; --i) args.push_back(&params->rgvarg[i - 1]);
    VARIANT* put_value = params->cNamedArgs == 1 ? &params->rgvarg[0] : nullptr;
    if (result) VariantInit(result);
    try {
        member(members_[static_cast<std::size_t>(id) - 1], args, put_value, result);
        return S_OK;
    } catch (const Raise& raise) {
        if (info) {
            *info = EXCEPINFO{};
            info->bstrSource = SysAllocString(L"Stand-in Excel");
            info->bstrDescription = raise.description.empty() ? nullptr : SysAllocString(raise.description.c_str());
            info->scode = raise.code;
        }
        return DISP_E_EXCEPTION;
    }
}

void Object::set_object(VARIANT* result, Object* object) {
    if (!result) {
        // With nowhere to hand the reference, it is dropped here; otherwise the object would keep
        // g_objects above zero.
        object->Release();
        return;
    }
    result->vt = VT_DISPATCH;
    result->pdispVal = object;  // the new object's first reference
}

}  // namespace standin
