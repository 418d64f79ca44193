// The launcher's handle of a started child process.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>

#include "process/result.hpp"

namespace wf::process {

namespace detail {
struct ChildState; // the backend's pipe end and process reference
// Frees a ChildState where the backend defines it, so that Child's own special
// members need not see it and are written once, here.
struct ChildStateDeleter {
    void operator()(ChildState* state) const noexcept;
};
using ChildStatePtr = std::unique_ptr<ChildState, ChildStateDeleter>;
} // namespace detail

// Holds the writing end of the child's standard input and a shared reference
// to the process (shared with the exit waiter, which reaps it).
//
// Destroying the Child closes the standard-input writer, so the child reads
// end of file; it neither waits for the process nor ends it. The child lives
// on its own: it is started in a session of its own and is not tied to the
// launcher's life, so it keeps running when the launcher ends, however that
// happens.
class Child {
  public:
    explicit Child(detail::ChildStatePtr state) : state_(std::move(state)) {}
    Child(Child&&) noexcept = default;
    Child& operator=(Child&&) noexcept = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() = default;

    std::uint32_t pid() const;

    // Writes all of `bytes` to the child's standard input, blocking while its
    // pipe is full. Fails (never raises a signal) when the child no longer
    // reads it or after close_stdin().
    Result<void> write(std::string_view bytes);

    // The child reads end of file once it has taken what was written.
    void close_stdin();

    // Ends the process at once (SIGKILL; TerminateProcess on Windows). Fails
    // when it has already ended and been reaped.
    Result<void> kill();

  private:
    detail::ChildStatePtr state_;
};

} // namespace wf::process
