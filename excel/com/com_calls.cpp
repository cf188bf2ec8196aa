/*
 * Makes late-bound calls on automation objects and turns their failures into exceptions. The typed
 * helpers go through call, which hands the work to try_call; that repeats invoke while the server
 * answers busy. When a call finally fails, call passes the filled Failure to fail, which words the
 * message and throws. The getters fetch into a local Variant, coerce it to the type they need and
 * take the value out before the Variant is cleared.
 */
#include "excel/com/com_calls.hpp"

#include "excel/com/message_filter.hpp"
#include "excel/excel_host.hpp"

#include <cstdio>

namespace orvalde::com {

bool is_busy(HRESULT hr) { return hr == RPC_E_CALL_REJECTED || hr == RPC_E_SERVERCALL_RETRYLATER; }

bool is_gone(HRESULT hr) {
    // RPC status codes are plain Win32 numbers, so they are wrapped as HRESULTs before they can be
    // compared.
    return hr == RPC_E_DISCONNECTED || hr == RPC_E_SERVER_DIED || hr == RPC_E_SERVER_DIED_DNE ||
           hr == HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE) || hr == HRESULT_FROM_WIN32(RPC_S_CALL_FAILED);
}

std::string hex(HRESULT hr) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08lX", static_cast<unsigned long>(hr));
    return buf;
}

HRESULT Caller::try_call(IDispatch* object, const wchar_t* name, WORD flags, std::vector<Variant*> args,
                         VARIANT* result, Failure& failure) const {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        // The vector is copied for each try, but its pointers are not followed: the caller's
        // Variants must stay alive until the loop ends.
        const HRESULT hr = invoke(object, name, flags, args, result, failure);
        if (!is_busy(hr)) return hr;
        // Written after each refusal because invoke clears the whole Failure when it starts. The
        // limit is checked before the sleep, so the total can overrun it by one delay and one
        // call.
        failure.waited =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        if (failure.waited >= busy_timeout_) return hr;
        Sleep(BusyRetryFilter::retry_delay_ms);
    }
}

[[noreturn]] void Caller::fail(const std::string& what, const Failure& failure) const {
    std::wstring description = failure.description;
    if (is_busy(failure.hr)) {
        // Rounds to the nearest second: 59600 ms gives 60100 / 1000 = 60, and 400 ms gives 0.
        const auto seconds = (failure.waited.count() + 500) / 1000;
        description =
            L"Excel が処理中のため応答しません（ダイアログが開いているか、セルを編集中か、"
            L"サインインやライセンスの確認画面が出ています）。" +
            std::to_wstring(seconds) + L" 秒待ちましたが受け付けられませんでした。";
    } else if (is_gone(failure.hr)) {
        description = L"Excel が終了したか、応答しなくなりました。";
    } else if (failure.hr == DISP_E_UNKNOWNNAME) {
        description = L"Excel にこの操作がありません。";
    } else if (description.empty()) {
        // Reached only when the server gave no text of its own. This may come back empty too, and
        // then the message carries just the step and the HRESULT.
        description = system_message(failure.hr);
    }
    std::string message = what + "。";
    if (!description.empty()) message += narrow(description) + " ";
    message += "(HRESULT " + hex(failure.hr) + ")";
    throw ExcelError(message);
}

void Caller::call(IDispatch* object, const wchar_t* name, WORD flags, std::vector<Variant*> args, VARIANT* result,
                  const std::string& what) const {
    Failure failure;
    if (FAILED(try_call(object, name, flags, std::move(args), result, failure))) fail(what, failure);
}

Ptr<IDispatch> Caller::get_object(IDispatch* object, const wchar_t* name, std::vector<Variant*> args,
                                  const std::string& what) const {
    Variant result;
    // Both flags, since a member that yields an object may be exposed as a property or as a
    // method.
    call(object, name, DISPATCH_PROPERTYGET | DISPATCH_METHOD, std::move(args), result.get(), what);
    if (result->vt != VT_DISPATCH || !result->pdispVal)
        fail(what, Failure{E_UNEXPECTED, L"Excel が結果を返しませんでした。"});
    // Ptr adopts without AddRef and the local Variant releases its own reference on return, so the
    // returned pointer needs one more.
    result->pdispVal->AddRef();
    return Ptr<IDispatch>(result->pdispVal);
}

namespace {

void convert(const Caller& caller, Variant& value, VARTYPE type, const std::string& what) {
    // Converts in place. Whatever code the conversion fails with, the caller sees a type mismatch.
    if (FAILED(VariantChangeType(value.get(), value.get(), 0, type)))
        caller.fail(what, Failure{DISP_E_TYPEMISMATCH, {}});
}

}  // namespace

std::wstring Caller::get_text(IDispatch* object, const wchar_t* name, const std::string& what) const {
    Variant result;
    call(object, name, DISPATCH_PROPERTYGET, {}, result.get(), what);
    convert(*this, result, VT_BSTR, what);
    return std::wstring(result->bstrVal, SysStringLen(result->bstrVal));
}

long Caller::get_int(IDispatch* object, const wchar_t* name, const std::string& what) const {
    Variant result;
    call(object, name, DISPATCH_PROPERTYGET, {}, result.get(), what);
    convert(*this, result, VT_I4, what);
    return result->lVal;
}

bool Caller::get_bool(IDispatch* object, const wchar_t* name, const std::string& what) const {
    Variant result;
    call(object, name, DISPATCH_PROPERTYGET, {}, result.get(), what);
    convert(*this, result, VT_BOOL, what);
    // VARIANT_TRUE is -1, not 1, so the test is against VARIANT_FALSE.
    return result->boolVal != VARIANT_FALSE;
}

void Caller::put(IDispatch* object, const wchar_t* name, Variant value, const std::string& what) const {
    call(object, name, DISPATCH_PROPERTYPUT, {&value}, nullptr, what);
}

}  // namespace orvalde::com
