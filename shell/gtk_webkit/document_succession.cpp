#include "shell/gtk_webkit/document_succession.hpp"

#include <algorithm>

namespace wf::shell::gtk {

bool DocumentSuccession::learn(std::uint64_t document, bool Known::*report) {
    if (document == 0) {
        return false; // not a number the extension gives
    }
    auto it = std::find_if(known_.begin(), known_.end(),
                           [&](const Known& k) { return k.document == document; });
    if (it != known_.end()) {
        // Its other report came first: nothing new begins.
        (*it).*report = true;
        if (it->marked && it->confirmed && current_ != document) {
            known_.erase(it);
        }
        return false;
    }
    // A document not heard of before is newer than every one that was: each
    // of its reports is sent after both reports of its predecessor.
    std::erase_if(known_, [](const Known& k) { return k.marked && k.confirmed; });
    Known fresh{document};
    fresh.*report = true;
    known_.push_back(fresh);
    while (known_.size() > max_known) {
        known_.pop_front();
    }
    current_ = document;
    return true;
}

bool DocumentSuccession::mark(std::uint64_t document) {
    return learn(document, &Known::marked);
}

bool DocumentSuccession::confirm(std::uint64_t document) {
    // The engine delivers confirmations in the order of its commits: one of
    // an older document still missing now never comes, and its commit is
    // past.
    for (auto& k : known_) {
        if (k.document == document) {
            break;
        }
        k.confirmed = true;
    }
    return learn(document, &Known::confirmed);
}

bool DocumentSuccession::commit() {
    // A document marked and not confirmed yet has not had its commit
    // delivered: this commit is its own (its requests came first), or that
    // of an older document whose commit was even later. Either way what the
    // view holds is that document's.
    if (std::any_of(known_.begin(), known_.end(),
                    [](const Known& k) { return k.marked && !k.confirmed; })) {
        return false;
    }
    // A document with no mark to come, or whose mark is still on its way:
    // nothing the view holds is its own yet.
    current_.reset();
    return true;
}

void DocumentSuccession::reset() {
    known_.clear();
    current_.reset();
}

bool DocumentSuccession::current(std::uint64_t document) const {
    return document != 0 && current_ == document;
}

} // namespace wf::shell::gtk
