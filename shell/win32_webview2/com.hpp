// Minimal COM helpers for the WebView2 layer: an owning pointer, one
// reference-counting base for the COM objects we implement, and event handler
// objects built from lambdas, all plain IUnknown classes (MinGW has no WRL).
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <string>
#include <utility>

namespace wf::shell::webview2 {

template <class T>
class ComPtr {
  public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    // Takes a new reference.
    explicit ComPtr(T* p) : p_(p) {
        if (p_ != nullptr)
            p_->AddRef();
    }
    ComPtr(const ComPtr& o) : ComPtr(o.p_) {}
    ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    ComPtr& operator=(ComPtr o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    ~ComPtr() { reset(); }

    // Adopts a reference the caller already owns.
    static ComPtr adopt(T* p) {
        ComPtr out;
        out.p_ = p;
        return out;
    }
    void reset() {
        if (T* p = std::exchange(p_, nullptr))
            p->Release();
    }
    // For out-parameters: releases what is held first.
    T** put() {
        reset();
        return &p_;
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

    // QueryInterface; empty when the object lacks the interface (an older
    // runtime, for instance).
    template <class U>
    ComPtr<U> as(REFIID iid) const {
        ComPtr<U> out;
        if (p_ == nullptr || FAILED(p_->QueryInterface(iid, reinterpret_cast<void**>(out.put()))))
            return ComPtr<U>();
        return out;
    }

  private:
    T* p_ = nullptr;
};

// The IUnknown half of a COM object of ours that implements one interface I
// (Iid): QueryInterface for I and IUnknown, and a thread-safe count of
// references. An object starts with one reference, owned by whoever made it
// (ComPtr::adopt), and deletes itself as Derived when the last goes; Derived
// keeps its destructor private and befriends this base, so nothing else can
// end it early.
template <class Derived, class I, const IID& Iid>
class RefCounted : public I {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (out == nullptr)
            return E_POINTER;
        if (IsEqualIID(riid, Iid) || IsEqualIID(riid, IID_IUnknown)) {
            *out = static_cast<I*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs_;
        if (left == 0)
            delete static_cast<Derived*>(this);
        return left;
    }

  protected:
    RefCounted() = default;
    ~RefCounted() = default;
    RefCounted(const RefCounted&) = delete;
    RefCounted& operator=(const RefCounted&) = delete;

  private:
    std::atomic<ULONG> refs_{1};
};

// An event or completion handler: the WebView2 handler interface I (one
// Invoke method taking Args) backed by a std::function, which may be empty
// for a completion whose result nobody wants.
template <class I, const IID& Iid, class... Args>
class Handler final : public RefCounted<Handler<I, Iid, Args...>, I, Iid> {
  public:
    using Fn = std::function<HRESULT(Args...)>;

    static ComPtr<I> make(Fn fn) { return ComPtr<I>::adopt(new Handler(std::move(fn))); }

    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
        // An exception must not cross into the engine's own code.
        try {
            return fn_ ? fn_(args...) : S_OK;
        } catch (...) {
            return E_UNEXPECTED;
        }
    }

  private:
    friend class RefCounted<Handler, I, Iid>;
    explicit Handler(Fn fn) : fn_(std::move(fn)) {}
    ~Handler() = default;

    Fn fn_;
};

// Strings the engine hands out with CoTaskMemAlloc.
class CoString {
  public:
    CoString() = default;
    CoString(const CoString&) = delete;
    CoString& operator=(const CoString&) = delete;
    ~CoString() { ::CoTaskMemFree(p_); }
    LPWSTR* put() {
        ::CoTaskMemFree(p_);
        p_ = nullptr;
        return &p_;
    }
    std::wstring str() const { return p_ != nullptr ? std::wstring(p_) : std::wstring(); }

  private:
    LPWSTR p_ = nullptr;
};

} // namespace wf::shell::webview2
