// Small error-or-value type for the shell's operations.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace wf::shell {

struct Error {
    std::string message;
};

// Holds a T at variant index 0 or an Error at index 1. Test ok() first: asking for the side that
// is not held makes std::get throw std::bad_variant_access. T cannot itself be Error, as the two
// constructors would collide.
template <class T>
class [[nodiscard]] Result {
  public:
    Result(T value) : v_(std::move(value)) {}
    Result(Error error) : v_(std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() { return std::get<0>(v_); }
    const T& value() const { return std::get<0>(v_); }
    T& operator*() { return value(); }
    T* operator->() { return &value(); }
    const Error& error() const { return std::get<1>(v_); }

  private:
    std::variant<T, Error> v_;
};

struct Unit {};
using Status = Result<Unit>;
inline Status ok() {
    return Unit{};
}

} // namespace wf::shell
