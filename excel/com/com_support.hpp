// Late binding through IDispatch, and the text conversions it needs.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace orvalde::com {

std::wstring widen(const std::string& utf8);
std::string narrow(const std::wstring& utf16);

// An owned COM interface pointer.
template <class T>
class Ptr {
public:
    Ptr() = default;
    explicit Ptr(T* adopt) : p_(adopt) {}
    Ptr(const Ptr& o) : p_(o.p_) {
        if (p_) p_->AddRef();
    }
    Ptr(Ptr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    Ptr& operator=(Ptr o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    ~Ptr() { reset(); }
    void reset() {
        if (p_) std::exchange(p_, nullptr)->Release();
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    T** put() {
        reset();
        return &p_;
    }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

// An owned VARIANT.
class Variant {
public:
    Variant() { VariantInit(&v_); }
    Variant(Variant&& o) noexcept : v_(o.v_) { VariantInit(&o.v_); }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
    ~Variant() { VariantClear(&v_); }
    static Variant text(const std::wstring& s);
    static Variant boolean(bool b);
    static Variant int32(long i);
    // An optional argument left out (positional calls with gaps).
    static Variant missing();
    VARIANT* get() { return &v_; }
    VARIANT* operator->() { return &v_; }
    const VARIANT& operator*() const { return v_; }

private:
    VARIANT v_;
};

// The outcome of a failed call: the HRESULT (Excel's own code when it raised
// an exception), the description it gave, if any, and how long the call was
// retried while Excel turned it away as busy.
struct Failure {
    HRESULT hr = S_OK;
    std::wstring description;
    std::chrono::milliseconds waited{0};
};

// Calls member `name` of `object`. `args` are in their natural order.
// Returns S_OK or fills `failure`.
HRESULT invoke(IDispatch* object, const wchar_t* name, WORD flags, std::vector<Variant*> args, VARIANT* result,
               Failure& failure);

// The HRESULT's system text, or empty.
std::wstring system_message(HRESULT hr);

}  // namespace orvalde::com
