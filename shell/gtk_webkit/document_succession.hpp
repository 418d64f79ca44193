// Which main-frame document of a web view the host's state for that view
// (listeners, resources, its window menu) belongs to, and when that state
// must go. Three reports tell the host of a new document, and they reach it
// in no fixed order against each other:
//
//   commit   the engine's own report that a document committed (the web
//            view's load-changed); every document has one. It comes with
//            the engine's messages, which the host serves after the bridge
//            channel: it may come after requests of the document it names.
//   mark     the extension's mark on the channel (channel_frames.hpp), sent
//            as a document with our script world begins: before any request
//            of that document on the same connection.
//   confirm  the extension's engine message naming the same document, sent
//            with the mark; the engine delivers it after that document's
//            commit and before the next one.
//
// The mark alone says where a document's requests begin; the confirmation
// says, in the engine's order, which commit a mark belongs to. A commit whose
// document has no script world (no mark, no confirmation will come) or whose
// mark comes later still drops everything. Plain C++: tested without an
// engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

namespace wf::shell::gtk {

class DocumentSuccession {
  public:
    // Each returns true when what the web view holds must go now: all of it
    // belongs to documents that are gone.
    bool mark(std::uint64_t document);
    bool confirm(std::uint64_t document);
    bool commit();
    // The web process died: its documents with it, and their reports.
    void reset();

    // Whether a request of `document` may make or use what the web view
    // holds: only the newest document known may.
    bool current(std::uint64_t document) const;

    // Documents still remembered; past this the oldest are forgotten (its
    // other report would have to lag this many documents behind).
    static constexpr std::size_t max_known = 64;

  private:
    struct Known {
        std::uint64_t document = 0;
        bool marked = false;
        bool confirmed = false;
    };
    bool learn(std::uint64_t document, bool Known::*report);
    // Newest last. A document is forgotten once both its reports are in and
    // a newer one is current.
    std::deque<Known> known_;
    std::optional<std::uint64_t> current_;
};

} // namespace wf::shell::gtk
