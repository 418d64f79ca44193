// Where a companion executable is looked for, given the launcher's own path.
#include <gtest/gtest.h>

#include "process/command.hpp"
#include "process/detail/backend.hpp"
#include "tests/support/row_name.hpp"

namespace wf::process {
namespace {

namespace fs = std::filesystem;

struct DirCase {
    // Names the generated test too, and is the text that an error message has to quote.
    const char* exe;
    const char* dir; // nullptr: a location error is expected
};

class SidecarDir : public testing::TestWithParam<DirCase> {};

TEST_P(SidecarDir, FollowsTheFolderRule) {
    const DirCase& c = GetParam();
    Result<fs::path> got = sidecar_dir(c.exe);
    if (c.dir) {
        // Stops the row here on an error, since the next line dereferences the result.
        ASSERT_TRUE(got) << got.error().message;
        // Paths compare element by element, so a leftover "." would count as a difference:
        // /opt/wf/./deps//launcher has to come back without it.
        EXPECT_EQ(*got, fs::path(c.dir));
    } else {
        ASSERT_FALSE(got) << *got;
        // The kind tells a launcher path without a usable folder apart from a bad sidecar name,
        // which gives invalid_input.
        EXPECT_EQ(got.error().kind, Error::Kind::location);
        EXPECT_NE(got.error().message.find(c.exe), std::string::npos) << got.error().message;
    }
}

// The rule takes the file's folder and, if that is named "deps", goes up once. For
// /opt/wf/deps/deps/launcher the folder is /opt/wf/deps/deps, so the answer is /opt/wf/deps and
// the second "deps" stays. For deps/launcher the step up leaves an empty path, hence the error.
INSTANTIATE_TEST_SUITE_P(Table, SidecarDir,
                         testing::Values(DirCase{"/opt/wf/launcher", "/opt/wf"},
                                         DirCase{"/opt/wf/deps/launcher", "/opt/wf"},
                                         // Only exactly "deps" counts.
                                         DirCase{"/opt/wf/Deps/launcher", "/opt/wf/Deps"},
                                         DirCase{"/opt/wf/DEPS/launcher", "/opt/wf/DEPS"},
                                         DirCase{"/opt/wf/deps2/launcher", "/opt/wf/deps2"},
                                         DirCase{"/opt/wf/xdeps/launcher", "/opt/wf/xdeps"},
                                         // Only the folder holding the file, and only one step up.
                                         DirCase{"/opt/deps/wf/launcher", "/opt/deps/wf"},
                                         DirCase{"/opt/wf/deps/deps/launcher", "/opt/wf/deps"},
                                         DirCase{"/opt/wf/deps", "/opt/wf"},
                                         // The root folder has no name, so it is never "deps".
                                         DirCase{"/launcher", "/"}, DirCase{"/deps/launcher", "/"},
                                         DirCase{"/opt/wf/./deps//launcher", "/opt/wf"},
                                         // No parent, or no file at all.
                                         DirCase{"launcher", nullptr},
                                         DirCase{"deps/launcher", nullptr},
                                         DirCase{"/opt/wf/", nullptr}, DirCase{"/", nullptr},
                                         DirCase{"", nullptr}),
                         wf::test::NameBy<&DirCase::exe>());

TEST(SidecarPath, AppendsTheSystemSuffixWithoutLookingAtTheDisk) {
    // The folder does not exist, so a lookup that needed the disk would fail here. The "deps" step
    // still applies.
    Result<fs::path> got = sidecar_path("/nonexistent-wf/deps/launcher", "server");
    ASSERT_TRUE(got) << got.error().message;
    // The suffix comes from the backend, which keeps the expectation independent of the platform.
    EXPECT_EQ(*got,
              fs::path("/nonexistent-wf") / ("server" + std::string(detail::executable_suffix)));
}

TEST(SidecarPath, RefusesNamesThatAreNotPlainFileNames) {
    // The explicit length 7 keeps the NUL inside the last name; without it the string would end at
    // "ser", a plain file name. The backslash is refused even though POSIX allows it in file
    // names.
    for (std::string name :
         {std::string(""), std::string("."), std::string(".."), std::string("../server"),
          std::string("bin/server"), std::string("/usr/bin/env"), std::string("a\\b"),
          std::string("ser\0ver", 7)}) {
        // The launcher path is a good one, so a refusal can only be due to the name.
        Result<fs::path> got = sidecar_path("/opt/wf/launcher", name);
        ASSERT_FALSE(got) << "accepted " << *got;
        EXPECT_EQ(got.error().kind, Error::Kind::invalid_input);
    }
}

TEST(SidecarPath, ReportsTheFolderErrorBeforeLookingAtNothingElse) {
    // The name is acceptable and "launcher" has no parent folder, so the location error from the
    // folder rule must come through unchanged in kind.
    Result<fs::path> got = sidecar_path("launcher", "server");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, Error::Kind::location);
}

} // namespace
} // namespace wf::process
