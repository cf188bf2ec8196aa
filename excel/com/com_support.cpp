/*
 * Calls members of automation objects by name through IDispatch, and converts text between UTF-8
 * and UTF-16. The Variant factories build arguments that invoke borrows for the length of one
 * call; invoke looks the member up, lays the arguments out and condenses an error into a Failure.
 * system_message gives a text for codes that came without a description.
 */
#include "excel/com/com_support.hpp"

namespace orvalde::com {

std::wstring widen(const std::string& utf8) {
    // The Windows conversion treats a zero length as an error, so empty text is answered here.
    if (utf8.empty()) return {};
    // The first call measures, the second fills. With an explicit length no terminator is counted,
    // so n is exactly the size of the result.
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string narrow(const std::wstring& utf16) {
    if (utf16.empty()) return {};
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n, nullptr, nullptr);
    return out;
}

Variant Variant::text(const std::wstring& s) {
    Variant v;
    v.v_.vt = VT_BSTR;
    // The Variant owns this BSTR and frees it through VariantClear.
    v.v_.bstrVal = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
    return v;
}

Variant Variant::boolean(bool b) {
    Variant v;
    v.v_.vt = VT_BOOL;
    v.v_.boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
    return v;
}

Variant Variant::int32(long i) {
    Variant v;
    v.v_.vt = VT_I4;
    v.v_.lVal = i;
    return v;
}

Variant Variant::missing() {
    Variant v;
    v.v_.vt = VT_ERROR;
    v.v_.scode = DISP_E_PARAMNOTFOUND;
    return v;
}

HRESULT invoke(IDispatch* object, const wchar_t* name, WORD flags, std::vector<Variant*> args, VARIANT* result,
               Failure& failure) {
    // Clears what an earlier try left behind, so a retried call cannot report an old description.
    failure = {};
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(hr)) {
        failure.hr = hr;
        return hr;
    }

    // IDispatch takes the arguments last first. The VARIANTs are lent, not
    // handed over: Invoke does not free them.
    std::vector<VARIANT> reversed;
    // {a, b, c} becomes c, b, a. The copies are shallow and must not be cleared here, or the
    // strings would be freed twice.
    for (auto it = args.rbegin(); it != args.rend(); ++it) reversed.push_back(**(*it));
    DISPID put_id = DISPID_PROPERTYPUT;
    DISPPARAMS params{};
    params.rgvarg = reversed.empty() ? nullptr : reversed.data();
    params.cArgs = static_cast<UINT>(reversed.size());
    // A property put must name its new value with DISPID_PROPERTYPUT. Named arguments come first
    // in rgvarg, so after the reversal the value has to be the last entry of args.
    if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
        params.rgdispidNamedArgs = &put_id;
        params.cNamedArgs = 1;
    }

    EXCEPINFO info{};
    UINT arg_error = 0;
    hr = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, &info, &arg_error);
    if (SUCCEEDED(hr)) return S_OK;

    failure.hr = hr;
    if (hr == DISP_E_EXCEPTION) {
        // A server may put off filling in the details; this has to run before any field is read.
        if (info.pfnDeferredFillIn) info.pfnDeferredFillIn(&info);
        if (info.bstrDescription) failure.description.assign(info.bstrDescription, SysStringLen(info.bstrDescription));
        // The server's own code replaces the generic DISP_E_EXCEPTION, which stays only if scode
        // is zero.
        if (info.scode != 0) failure.hr = info.scode;
        // The caller of Invoke owns these strings; SysFreeString accepts null.
        SysFreeString(info.bstrSource);
        SysFreeString(info.bstrDescription);
        SysFreeString(info.bstrHelpFile);
    }
    return failure.hr;
}

std::wstring system_message(HRESULT hr) {
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER the function stores a pointer to its own buffer in text, hence the cast
    // and the LocalFree below.
    const DWORD n =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    std::wstring out;
    if (n && text) out.assign(text, n);
    LocalFree(text);
    while (!out.empty() && (out.back() == L'\r' || out.back() == L'\n' || out.back() == L' ')) out.pop_back();
    return out;
}

}  // namespace orvalde::com
