#include "shell/gtk_webkit/spelling_languages.hpp"

#include <gtest/gtest.h>

namespace {

using wf::shell::gtk::spelling_candidates;

struct Case {
    const char* what;
    std::vector<const char*> names; // as g_get_language_names() gives them
    std::vector<std::string> wanted;
};

TEST(SpellingLanguages, FromTheLocalesNames) {
    const Case cases[] = {
        {"a plain locale", {"en_GB.UTF-8", "en_GB", "en.UTF-8", "en", "C"}, {"en_GB", "en"}},
        {"a modifier",
         {"de_DE.UTF-8@euro", "de_DE@euro", "de_DE.UTF-8", "de_DE", "de", "C"},
         {"de_DE", "de"}},
        {"LANGUAGE's list, in its order",
         {"fr_CA", "fr", "en_US", "en", "C"},
         {"fr_CA", "fr", "en_US", "en"}},
        {"a name listed twice", {"pt_BR", "pt", "pt_BR", "C"}, {"pt_BR", "pt"}},
        {"no language", {"C.UTF-8", "C"}, {}},
        {"POSIX", {"POSIX"}, {}},
        {"nothing", {}, {}},
    };
    for (const auto& c : cases) {
        std::vector<const char*> names = c.names;
        names.push_back(nullptr);
        EXPECT_EQ(spelling_candidates(names.data()), c.wanted) << c.what;
    }
    EXPECT_TRUE(spelling_candidates(nullptr).empty());
}

} // namespace
