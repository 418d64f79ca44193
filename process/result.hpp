// Result type of the process facility: a value or an error carrying the
// system's description. Callers (the launcher) print the description after
// their own message, so it has to read well on its own.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace wf::process {

struct Error {
    enum class Kind {
        // The launcher's own executable could not be located, or its location
        // has no parent folder.
        location,
        // The request itself is malformed (a NUL byte in an argument, '=' in a
        // variable name, a file name that would leave the folder, ...).
        invalid_input,
        // The system refused to start the program or to set up its pipes;
        // no process exists.
        start,
        // One of the facility's threads could not be created. The process was
        // started and keeps running.
        thread,
        // Writing to, or ending, a running child failed.
        io,
    };

    Kind kind = Kind::start;
    std::string message;
    int os_code = 0; // 0 when the error did not come from the system

    // "No such file or directory (os error 2)": the system's text first, the
    // raw code after it for bug reports.
    static Error os(Kind kind, int code);
    static Error os(Kind kind, int code, std::string_view context);
    static Error plain(Kind kind, std::string message) { return {kind, std::move(message), 0}; }
};

template <class T>
class [[nodiscard]] Result {
  public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T* operator->() { return &std::get<0>(v_); }
    const T* operator->() const { return &std::get<0>(v_); }
    T& operator*() & { return std::get<0>(v_); }
    const T& operator*() const& { return std::get<0>(v_); }
    T&& operator*() && { return std::get<0>(std::move(v_)); }

    const Error& error() const { return std::get<1>(v_); }

  private:
    std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
  public:
    Result() = default;
    Result(Error error) : error_(std::move(error)) {}

    bool ok() const { return !error_.has_value(); }
    explicit operator bool() const { return ok(); }
    const Error& error() const { return *error_; }

  private:
    std::optional<Error> error_;
};

} // namespace wf::process
