// Reading a Result as what it does not hold throws, and the exception says
// what the Result holds: a caller or a test that forgot to check shows the
// real failure, not the variant's "wrong index".
#include "base/result.hpp"

#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace {

using wf::Error;
using wf::ErrorKind;
using wf::Result;
using wf::Status;

std::string thrown_by(const std::function<void()>& read) {
    try {
        read();
    } catch (const std::bad_variant_access& e) { // what callers have caught so far
        return e.what();
    }
    return "(nothing thrown)";
}

TEST(Result, ReadingTheWrongAlternativeNamesWhatItHolds) {
    Result<std::string> failed = Error::plain(ErrorKind::other, "permission app:ping: not granted");
    const Result<std::string>& failed_const = failed;
    Result<std::string> fine = std::string("yes");
    const Status done;

    const std::string error_text = "Result::value() on an error: permission app:ping: not granted";
    struct Case {
        const char* read;
        std::function<void()> fn;
        std::string expected;
    };
    const Case cases[] = {
        {"value()", [&] { (void)failed.value(); }, error_text},
        {"value() const", [&] { (void)failed_const.value(); }, error_text},
        {"value() &&", [&] { (void)std::move(failed).value(); }, error_text},
        {"operator*", [&] { (void)*failed; }, error_text},
        {"operator->", [&] { (void)failed->size(); }, error_text},
        {"operator-> const", [&] { (void)failed_const->size(); }, error_text},
        {"error() on a value", [&] { (void)fine.error(); }, "Result::error() on a value"},
        {"Status::error() on success", [&] { (void)done.error(); }, "Status::error() on success"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(thrown_by(c.fn), c.expected) << c.read;
    }
    EXPECT_EQ(*fine, "yes");
    EXPECT_EQ(failed_const.error().message, "permission app:ping: not granted");
}

} // namespace
