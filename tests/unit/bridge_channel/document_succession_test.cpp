// What the host makes of the three reports of a web view's documents (the
// engine's commit, the extension's mark on the channel and its confirmation
// through the engine), in each order they can reach it: when what the view
// holds goes, and whose requests may still run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/gtk_webkit/document_succession.hpp"

namespace {

using wf::shell::gtk::DocumentSuccession;

// commit, mark(n), confirm(n): whether the view's state goes; request(n):
// whether a request of document n runs; died: the web process died.
struct Step {
    enum Kind { commit, mark, confirm, request, died } kind;
    std::uint64_t document;
    bool expected;
};

Step commit(bool drops) {
    return {Step::commit, 0, drops};
}
Step mark(std::uint64_t d, bool drops) {
    return {Step::mark, d, drops};
}
Step confirm(std::uint64_t d, bool drops) {
    return {Step::confirm, d, drops};
}
Step runs(std::uint64_t d) {
    return {Step::request, d, true};
}
Step refused(std::uint64_t d) {
    return {Step::request, d, false};
}
Step died() {
    return {Step::died, 0, false};
}

struct Sequence {
    const char* name;
    std::vector<Step> steps;
};

TEST(DocumentSuccession, EachOrderOfTheReports) {
    const Sequence sequences[] = {
        {"the commit first, as on an idle machine",
         {commit(true), mark(1, true), runs(1), confirm(1, false), runs(1), commit(true),
          refused(1)}},
        {"the requests before their own commit: it keeps what they made",
         {mark(1, true), runs(1), commit(false), runs(1), confirm(1, false), runs(1),
          // Then a document that never runs script of ours: no mark comes.
          commit(true), refused(1)}},
        {"the confirmation before the mark",
         {commit(true), confirm(1, true), mark(1, false), runs(1), commit(true), refused(1)}},
        {"a reload: the old document's requests stop where the new one's mark is",
         {commit(true), mark(1, true), confirm(1, false), runs(1), mark(2, true), refused(1),
          runs(2), commit(false), refused(1), runs(2), confirm(2, false), runs(2)}},
        {"two documents ahead of both commits",
         {mark(1, true), runs(1), mark(2, true), refused(1), runs(2), commit(false),
          confirm(1, false), commit(false), runs(2), confirm(2, false), runs(2), commit(true),
          refused(2)}},
        {"a mark a whole navigation behind its confirmation",
         {commit(true), confirm(1, true), commit(true), mark(1, false), refused(1), mark(2, true),
          runs(2)}},
        {"a confirmation that never came stops holding commits at the next one",
         {mark(1, true), commit(false), commit(false), confirm(2, true), mark(2, false), runs(2),
          commit(true), refused(2)}},
        {"the web process died",
         {mark(1, true), runs(1), died(), refused(1), commit(true), mark(2, true), runs(2),
          confirm(2, false)}},
        {"no number is no document", {mark(0, false), confirm(0, false), refused(0)}},
    };
    for (const auto& sequence : sequences) {
        SCOPED_TRACE(sequence.name);
        DocumentSuccession documents;
        for (std::size_t i = 0; i < sequence.steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i));
            const Step& s = sequence.steps[i];
            switch (s.kind) {
            case Step::commit:
                EXPECT_EQ(documents.commit(), s.expected);
                break;
            case Step::mark:
                EXPECT_EQ(documents.mark(s.document), s.expected);
                break;
            case Step::confirm:
                EXPECT_EQ(documents.confirm(s.document), s.expected);
                break;
            case Step::request:
                EXPECT_EQ(documents.current(s.document), s.expected);
                break;
            case Step::died:
                documents.reset();
                break;
            }
        }
    }
}

// However many documents come and go, what is remembered stays bounded, and
// the newest is still the one whose requests run.
TEST(DocumentSuccession, RemembersABoundedNumber) {
    DocumentSuccession documents;
    for (std::uint64_t d = 1; d <= 10 * DocumentSuccession::max_known; ++d) {
        // Confirmations whose marks never come (a web process without the
        // channel), and marks whose confirmations the next one settles.
        if (d % 2 == 0) {
            EXPECT_TRUE(documents.confirm(d));
        } else {
            EXPECT_TRUE(documents.mark(d));
        }
        EXPECT_TRUE(documents.current(d));
        EXPECT_FALSE(documents.current(d - 1));
    }
    EXPECT_TRUE(documents.commit());
}

} // namespace
