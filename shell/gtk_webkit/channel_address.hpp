// How the channel's address, as the host hands it to the extension, becomes
// a socket address; both ends build this. A path (it starts with '/') names
// a socket in a folder of the runtime folder that only this user can enter;
// anything else is an abstract name, used only where there is no runtime
// folder, since any process of the network namespace can connect to one.
#pragma once

#include <optional>
#include <string_view>

#include <sys/socket.h>
#include <sys/un.h>

namespace wf::shell::gtk::channel {

struct SocketAddress {
    sockaddr_un address{};
    socklen_t length = 0;
};

// nullopt for an empty address or one longer than a socket address holds.
std::optional<SocketAddress> socket_address(std::string_view address);

} // namespace wf::shell::gtk::channel
