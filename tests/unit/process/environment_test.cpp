// The child's environment: inherited entries plus set variables, where a set
// variable replaces every same-named one regardless of letter case.
#include <gtest/gtest.h>

#include "process/environment.hpp"
#include "tests/support/row_name.hpp"

namespace wf::process {
namespace {

using Entries = std::vector<std::string>;
using Sets = std::vector<std::pair<std::string, std::string>>;

// One table row. The expected list fixes order as well as content: surviving inherited entries
// keep their sequence and the set variables follow at the end.
struct EnvCase {
    // Doubles as the name of the generated test, through NameBy at the bottom.
    const char* what;
    Entries inherited;
    // Order matters here: with k=1 and then K=2 only K=2 remains, in the spelling of the later
    // pair.
    Sets set;
    Entries expected;
};

class MergeEnvironment : public testing::TestWithParam<EnvCase> {};

TEST_P(MergeEnvironment, ReplacesInAnyLetterCase) {
    const EnvCase& c = GetParam();
    // Vector equality, so a reordered entry, a leftover duplicate or a change of letter case in a
    // name fails the row.
    EXPECT_EQ(merge_environment(c.inherited, c.set), c.expected);
}

// Only letters fold: setting a_1 removes A_1=x but leaves A-1=y. Likewise c: replaces C:=other,
// while =C:=C:\wf stays because its leading '=' makes it a different variable.
INSTANTIATE_TEST_SUITE_P(
    Table, MergeEnvironment,
    testing::Values(
        EnvCase{"nothing set", {"A=1", "B=2"}, {}, {"A=1", "B=2"}},
        EnvCase{"set without inherited",
                {"PATH=/bin"},
                {{"WF_APP_ENV", "production"}},
                {"PATH=/bin", "WF_APP_ENV=production"}},
        EnvCase{"every case variant replaced, others untouched and in order",
                {"A=1", "wf_app_env=x", "B=2", "Wf_App_Env=y", "WF_APP_ENV=z", "C=3"},
                {{"WF_APP_ENV", "production"}},
                {"A=1", "B=2", "C=3", "WF_APP_ENV=production"}},
        EnvCase{"prefix and suffix names are other variables",
                {"WF_APP_ENV2=a", "XWF_APP_ENV=b", "WF_APP_EN=c"},
                {{"WF_APP_ENV", "production"}},
                {"WF_APP_ENV2=a", "XWF_APP_ENV=b", "WF_APP_EN=c", "WF_APP_ENV=production"}},
        EnvCase{"value with '=' and empty value",
                {"X=a=b", "Y="},
                {{"Z", "c=d"}},
                {"X=a=b", "Y=", "Z=c=d"}},
        EnvCase{"last setting wins across cases", {}, {{"k", "1"}, {"K", "2"}}, {"K=2"}},
        EnvCase{
            "non-letters compare exactly", {"A_1=x", "A-1=y"}, {{"a_1", "z"}}, {"A-1=y", "a_1=z"}},
        EnvCase{"Windows drive entries keep their leading '='",
                {"=C:=C:\\wf", "C:=other"},
                {{"c:", "new"}},
                {"=C:=C:\\wf", "c:=new"}}),
    wf::test::NameBy<&EnvCase::what>());

} // namespace
} // namespace wf::process
