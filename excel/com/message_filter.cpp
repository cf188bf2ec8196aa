#include "excel/com/message_filter.hpp"

namespace orvalde::com {

HRESULT STDMETHODCALLTYPE BusyRetryFilter::QueryInterface(REFIID riid, void** out) {
    if (riid == IID_IUnknown || riid == IID_IMessageFilter) {
        *out = static_cast<IMessageFilter*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE BusyRetryFilter::AddRef() { return ++refs_; }

ULONG STDMETHODCALLTYPE BusyRetryFilter::Release() {
    const ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
}

DWORD STDMETHODCALLTYPE BusyRetryFilter::HandleInComingCall(DWORD, HTASK, DWORD, LPINTERFACEINFO) {
    return SERVERCALL_ISHANDLED;
}

DWORD STDMETHODCALLTYPE BusyRetryFilter::RetryRejectedCall(HTASK, DWORD tick_count, DWORD reject_type) {
    // Excel also answers SERVERCALL_REJECTED while a window of its own is up
    // (sign-in or licence at start-up): both are worth the same wait.
    if (retrying_ && (reject_type == SERVERCALL_RETRYLATER || reject_type == SERVERCALL_REJECTED) &&
        tick_count < timeout_ms_)
        return retry_delay_ms;
    return static_cast<DWORD>(-1);
}

DWORD STDMETHODCALLTYPE BusyRetryFilter::MessagePending(HTASK, DWORD, DWORD) {
    // Let paint and activation through while Excel works; no input.
    return PENDINGMSG_WAITDEFPROCESS;
}

}  // namespace orvalde::com
