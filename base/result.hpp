// The one error vocabulary of the launcher's libraries (URL parser, process
// facility, window shell): a value or an error with a message and, where a
// caller acts on it, a kind. Nothing throws across a module boundary; errors
// travel in these.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace wf {

enum class ErrorKind {
    // Nothing a caller tells apart: the message says it all.
    other,
    // The launcher's own executable could not be located, or its location
    // has no parent folder.
    location,
    // The request itself is malformed (a NUL byte in an argument, '=' in a
    // variable name, a file name that would leave the folder, ...).
    invalid_input,
    // The system refused to start the program or to set up its pipes;
    // no process exists.
    start,
    // A thread could not be created. Whatever it was to serve (a started
    // child) keeps running.
    thread,
    // Writing to, or ending, a running child failed.
    io,
    // The application's set-up (its windows, its set-up step) failed, as
    // opposed to building or starting the window shell.
    setup,
    // Valid input that needs a feature left out on purpose (an
    // internationalised host name for the URL parser, ...).
    unsupported,
};

struct Error {
    using Kind = ErrorKind;

    std::string message;
    Kind kind = Kind::other;
    int os_code = 0; // 0 when the error did not come from the system

    static Error plain(Kind kind, std::string message) { return {std::move(message), kind, 0}; }
};

// What a Result throws when read as the alternative it does not hold. It is a
// std::bad_variant_access, as before, but what() names the error it holds.
class BadResultAccess : public std::bad_variant_access {
  public:
    explicit BadResultAccess(std::string what) : what_(std::move(what)) {}
    const char* what() const noexcept override { return what_.c_str(); }

  private:
    std::string what_;
};

template <class T>
class [[nodiscard]] Result {
  public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    bool has_value() const { return ok(); }
    explicit operator bool() const { return ok(); }

    // value(), operator* and operator-> on an error, and error() on a value,
    // throw BadResultAccess: check first. Its message is the error's own, so
    // a caller (or a test) that forgot to check says what actually failed.
    T& value() & { return std::get<0>(checked_value()); }
    const T& value() const& { return std::get<0>(checked_value()); }
    T&& value() && { return std::get<0>(std::move(checked_value())); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }

    const Error& error() const {
        if (ok()) {
            throw BadResultAccess("Result::error() on a value");
        }
        return std::get<1>(v_);
    }

  private:
    std::variant<T, Error>& checked_value() {
        throw_if_error();
        return v_;
    }
    const std::variant<T, Error>& checked_value() const {
        throw_if_error();
        return v_;
    }
    void throw_if_error() const {
        if (!ok()) {
            throw BadResultAccess("Result::value() on an error: " + std::get<1>(v_).message);
        }
    }

    std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
  public:
    Result() = default;
    Result(Error error) : error_(std::move(error)) {}

    bool ok() const { return !error_.has_value(); }
    explicit operator bool() const { return ok(); }
    const Error& error() const {
        if (!error_) {
            throw BadResultAccess("Status::error() on success");
        }
        return *error_;
    }

  private:
    std::optional<Error> error_;
};

using Status = Result<void>;
inline Status ok() {
    return {};
}

} // namespace wf
