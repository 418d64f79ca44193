// An owned kernel handle.
#pragma once

#include <windows.h>

#include <utility>

namespace wf::process::win32 {

class Handle {
  public:
    Handle() = default;
    explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    Handle(Handle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            reset();
            h_ = std::exchange(other.h_, nullptr);
        }
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }

    HANDLE get() const { return h_; }
    bool valid() const { return h_ != nullptr; }
    void reset() {
        if (h_)
            ::CloseHandle(std::exchange(h_, nullptr));
    }

  private:
    HANDLE h_ = nullptr;
};

} // namespace wf::process::win32
