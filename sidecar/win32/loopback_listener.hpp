// A listening TCP socket on 127.0.0.1:PORT, for the Windows servers (the
// demo server and the smoke test's recording one). Exclusive: without it a
// second server could bind the same port beside the first (Windows lets
// SO_REUSEADDR steal a port), so there is one server per port. Winsock must
// have been started.
#pragma once

#include <winsock2.h>

#include <cstdint>
#include <string>

namespace wf::sidecar {

// INVALID_SOCKET, with `why` set, when the port cannot be had.
inline SOCKET listen_on_loopback(std::uint16_t port, std::string& why) {
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listener == INVALID_SOCKET) {
        why = "socket: error " + std::to_string(WSAGetLastError());
        return INVALID_SOCKET;
    }
    BOOL exclusive = TRUE;
    setsockopt(listener, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
               sizeof exclusive);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, SOMAXCONN) != 0) {
        why = "cannot listen on 127.0.0.1:" + std::to_string(port) + ": error " +
              std::to_string(WSAGetLastError());
        closesocket(listener);
        return INVALID_SOCKET;
    }
    return listener;
}

} // namespace wf::sidecar
