// What the host hands our extension in every web process when the engine
// loads it (webkit_web_context_set_web_extensions_initialization_user_data):
// the only way in for the channel's address and token, which must never
// appear in a file or on a command line. Declared here once, with the one
// encoder (the host's) and the one decoder (the extension's). GLib only: the
// extension builds this source too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <glib.h>

#include "base/result.hpp"
#include "shell/core/link_handoff.hpp"
#include "shell/gtk_webkit/channel_frames.hpp"

namespace wf::shell::gtk {

struct StartupData {
    // The channel's socket: a path, or an abstract name without its leading
    // NUL (channel_address.hpp).
    std::string socket_address;
    channel::Token token{};
    std::string app_origin;
    // The refusal of a body longer than max_body, which stays in the page.
    std::string too_large;
    std::uint64_t max_body = 0;
    // The page bridge's scripts, set up in a frame when the page first reads
    // one of `globals`.
    std::string bridge_source;
    std::vector<LinkHandoff> handoffs;
    std::vector<std::string> globals;
    // Documents that can run no script (see BridgeChannel::Pages).
    std::vector<std::string> inert_documents;
};

// A new floating GVariant, for the engine to take.
GVariant* encode_startup_data(const StartupData& data);

// Refuses a missing value or one of another type ("no start-up data"), and a
// token that is not what encode_startup_data() writes ("bad start-up data").
Result<StartupData> decode_startup_data(GVariant* value);

} // namespace wf::shell::gtk
