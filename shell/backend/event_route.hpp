// The way back to the document that sent a request, for the events it
// listens to. It is bound to that document as the answers to its requests
// are: what goes along it reaches that document, or nobody, never a document
// that replaced it in its frame. The event never becomes script text: it is
// handed to the listening document's own bridge as data.
#pragma once

#include <cstdint>
#include <string>

namespace wf::shell {

class EventRoute {
  public:
    // `document` names the document among those of its web view: every
    // request of one document brings a route with the same number, and its
    // listeners share one delivery.
    explicit EventRoute(std::uint64_t document) : document_(document) {}
    virtual ~EventRoute() = default;
    std::uint64_t document() const { return document_; }
    // `delivery` is JSON text, {"event": NAME, "listeners": [[HANDLER, ID],
    // ...], "payload": VALUE}, for the page script's deliver(). Main thread.
    // False when the document is known to be gone (dropped, no failure).
    virtual bool deliver(const std::string& delivery) = 0;

  private:
    std::uint64_t document_;
};

} // namespace wf::shell
