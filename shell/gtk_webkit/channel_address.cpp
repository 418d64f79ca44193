#include "shell/gtk_webkit/channel_address.hpp"

#include <cstddef>
#include <cstring>

namespace wf::shell::gtk::channel {

std::optional<SocketAddress> socket_address(std::string_view address) {
    SocketAddress out;
    out.address.sun_family = AF_UNIX;
    // A path ends with a NUL inside sun_path; an abstract name starts with one.
    if (address.empty() || address.size() + 1 > sizeof out.address.sun_path) {
        return std::nullopt;
    }
    const bool path = address.front() == '/';
    std::memcpy(out.address.sun_path + (path ? 0 : 1), address.data(), address.size());
    out.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + address.size());
    return out;
}

} // namespace wf::shell::gtk::channel
