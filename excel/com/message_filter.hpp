// Retries calls that Excel turns away while it is busy, for a bounded time.
#pragma once

#include <windows.h>
#include <objidl.h>

#include <atomic>

namespace orvalde::com {

class BusyRetryFilter : public IMessageFilter {
public:
    explicit BusyRetryFilter(DWORD timeout_ms) : timeout_ms_(timeout_ms) {}
    virtual ~BusyRetryFilter() = default;

    DWORD timeout_ms() const { return timeout_ms_; }
    // While off, a rejected call fails at once (used while ending an instance).
    void set_retrying(bool on) { retrying_ = on; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    DWORD STDMETHODCALLTYPE HandleInComingCall(DWORD, HTASK, DWORD, LPINTERFACEINFO) override;
    DWORD STDMETHODCALLTYPE RetryRejectedCall(HTASK, DWORD tick_count, DWORD reject_type) override;
    DWORD STDMETHODCALLTYPE MessagePending(HTASK, DWORD, DWORD) override;

    // Milliseconds to wait before the next try.
    static constexpr DWORD retry_delay_ms = 250;

private:
    std::atomic<ULONG> refs_{1};
    DWORD timeout_ms_;
    bool retrying_ = true;
};

}  // namespace orvalde::com
