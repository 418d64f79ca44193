// The host's end of the private channel to our web-process extension: a
// listening unix socket in a folder of the runtime folder that only this user
// may enter (a random abstract name where there is none), a random token that only
// our web processes learn (through the extension's start-up data, never a
// file or the command line), and one connection per web process, all watched
// on the GTK main context, so a request reaches the dispatcher with a single
// wake-up of the main thread and is answered from it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <webkit2/webkit2.h>

#include "base/result.hpp"
#include "shell/core/link_handoff.hpp"

namespace wf::shell::gtk {

class GtkBackend;
struct ChannelState;

class BridgeChannel {
  public:
    // Listens at once; the backend outlives the channel.
    static Result<std::unique_ptr<BridgeChannel>> open(GtkBackend& backend);
    ~BridgeChannel();
    BridgeChannel(const BridgeChannel&) = delete;
    BridgeChannel& operator=(const BridgeChannel&) = delete;

    // What the extension in every web process of a context is given besides
    // the channel's address and token.
    struct Pages {
        // The page bridge's scripts, which it sets up in a frame when the
        // page first reads one of the globals they define.
        std::string bridge_source;
        std::vector<std::string> globals;
        // The links it takes over, natively, in every frame.
        std::vector<LinkHandoff> handoffs;
        // Addresses of documents that can run no script: until a request for
        // anything else, it leaves the engine's script set-up alone.
        std::vector<std::string> inert_documents;
    };

    // Makes the context's web processes load our extension from `directory`
    // and hands it the channel and `pages`.
    void attach(WebKitWebContext* context, const std::string& directory, const Pages& pages) const;

    // Closes the connections of web processes that have died, with the
    // requests they sent that were not read or run yet: their documents are
    // gone, and a request belongs to the document that sent it. The socket
    // would tell only once all that was read.
    void drop_dead_peers() const;

    // Removes the socket's path and its folder, if it has them: the program
    // ends with _Exit, which runs no destructor. Peers connected stay so.
    void remove_socket() const;

  private:
    explicit BridgeChannel(std::shared_ptr<ChannelState> state);
    std::shared_ptr<ChannelState> state_;
};

// Where the extension is looked for: web-extensions/ beside the executable's
// resolved path (the build tree and the package alike), never a search path.
Result<std::string> web_extension_directory();

// The extension's library, in that directory.
inline constexpr const char* web_extension_file = "libwrenfold-bridge.so";

} // namespace wf::shell::gtk
