// Calls into Excel as the backend makes them: busy refusals retried for a
// bounded time, and every failure turned into a complete message.
#pragma once

#include "excel/com/com_support.hpp"

#include <chrono>
#include <string>
#include <vector>

namespace orvalde::com {

// True for the answers of a server that refuses calls for now (a dialog
// open, a cell being edited, a sign-in or licence window at start-up).
bool is_busy(HRESULT hr);
// True for the answers of a server that has ended or no longer responds.
bool is_gone(HRESULT hr);
// "0x800A03EC".
std::string hex(HRESULT hr);

class Caller {
public:
    explicit Caller(std::chrono::milliseconds busy_timeout) : busy_timeout_(busy_timeout) {}

    std::chrono::milliseconds busy_timeout() const { return busy_timeout_; }

    // A call that Excel turns away as busy is made again until `busy_timeout`
    // has passed since the first try, counting the time the message filter
    // spent retrying it (on Windows the filter retries, under Wine only this
    // loop does). A refused call never reached Excel, so repeating it is safe.
    HRESULT try_call(IDispatch* object, const wchar_t* name, WORD flags, std::vector<Variant*> args, VARIANT* result,
                     Failure& failure) const;

    // Throws the ExcelError for a failed step: `what` says what could not be
    // done; Excel's description (or ours for the codes Excel leaves bare) and
    // the HRESULT follow.
    [[noreturn]] void fail(const std::string& what, const Failure& failure) const;

    // Calls that throw with `what` on failure.
    void call(IDispatch* object, const wchar_t* name, WORD flags, std::vector<Variant*> args, VARIANT* result,
              const std::string& what) const;
    Ptr<IDispatch> get_object(IDispatch* object, const wchar_t* name, std::vector<Variant*> args,
                              const std::string& what) const;
    std::wstring get_text(IDispatch* object, const wchar_t* name, const std::string& what) const;
    long get_int(IDispatch* object, const wchar_t* name, const std::string& what) const;
    bool get_bool(IDispatch* object, const wchar_t* name, const std::string& what) const;
    void put(IDispatch* object, const wchar_t* name, Variant value, const std::string& what) const;

private:
    std::chrono::milliseconds busy_timeout_;
};

}  // namespace orvalde::com
