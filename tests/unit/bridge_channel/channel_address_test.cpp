// The channel's address as both ends turn it into a socket address: a path
// ends with a NUL inside sun_path, an abstract name starts with one, and
// neither may run past it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "shell/gtk_webkit/channel_address.hpp"

namespace {

using wf::shell::gtk::channel::socket_address;

TEST(ChannelAddress, PathsAndAbstractNamesFitTheSocketAddressOrAreRefused) {
    constexpr std::size_t room = sizeof(sockaddr_un{}.sun_path); // 108 on Linux
    struct Case {
        std::string address;
        bool fits;
    };
    const Case cases[] = {
        {"/run/user/1000/wrenfold-AbC123/bridge", true},
        {"wrenfold-bridge-00ff", true},
        {"/" + std::string(room - 2, 'p'), true}, // and its NUL
        {"/" + std::string(room - 1, 'p'), false},
        {std::string(room - 1, 'a'), true}, // after the leading NUL
        {std::string(room, 'a'), false},
        {"", false},
    };
    for (const Case& c : cases) {
        const auto out = socket_address(c.address);
        ASSERT_EQ(out.has_value(), c.fits) << c.address.size() << " bytes";
        if (!out) {
            continue;
        }
        EXPECT_EQ(out->address.sun_family, AF_UNIX);
        const char* sun_path = out->address.sun_path;
        const std::size_t base = offsetof(sockaddr_un, sun_path);
        if (c.address.front() == '/') {
            EXPECT_EQ(std::string(sun_path), c.address);
        } else {
            EXPECT_EQ(sun_path[0], '\0');
            EXPECT_EQ(std::string(sun_path + 1, c.address.size()), c.address);
        }
        // The kernel reads an abstract name to exactly this length: one byte
        // more or less names another socket.
        EXPECT_EQ(out->length, base + 1 + c.address.size());
    }
}

} // namespace
