/*
 * Checks the socket helpers and the peer look-ups against real descriptors. The first tests close,
 * switch and address sockets on their own; LoopbackPair then builds a connected pair inside one
 * thread so that both ends can be asked for their peer. Descriptors are mostly held in Fd, which
 * closes them even when an ASSERT leaves the test early. Failures are recognised by the return
 * value and, where a reason is set, by the last error.
 */
#include "util/last_error.h"
#include "util/misc.h"
#include "util/peer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace kel {
namespace {

// Closes the descriptor when the test ends.
struct Fd {
    explicit Fd(int value = -1) : fd(value) {}
    // Also runs for the default -1, which util_sock_close accepts.
    ~Fd() { util_sock_close(fd); }
    // A copy would close the same number twice, and by then it could belong to another descriptor.
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int fd;
};

// F_GETFD changes nothing and fails for a number that is not open, which makes it a plain probe.
bool IsOpen(int fd) {
    return fcntl(fd, F_GETFD) != -1;
}

TEST(SockClose, ClosesAndReturnsMinusOne) {
    EXPECT_EQ(util_sock_close(-1), -1);
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    // The result is assigned back so that the variable no longer names a closed descriptor.
    fd = util_sock_close(fd);
    EXPECT_EQ(fd, -1);
}

TEST(SockClose, LeavesOtherDescriptorsAlone) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    Fd keepA(fds[0]), keepB(fds[1]);
    // Closing -1 must be a no-op, so both pipe ends have to be open afterwards.
    EXPECT_EQ(util_sock_close(-1), -1);
    EXPECT_TRUE(IsOpen(fds[0]));
    EXPECT_TRUE(IsOpen(fds[1]));
}

TEST(SockNonblocking, SetsTheFlag) {
    Fd s(socket(AF_INET, SOCK_STREAM, 0));
    ASSERT_GE(s.fd, 0);
    EXPECT_EQ(util_sock_nonblocking(s.fd), 0);
    EXPECT_NE(fcntl(s.fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(util_sock_nonblocking(-1), -1);
}

TEST(SockAddress, ResolvesNamesDottedAddressesAndAny) {
    struct Case {
        const char* host;
        int port;
        uint32_t address; // host order
    } cases[] = {
        {"127.0.0.1", 18000, INADDR_LOOPBACK},
        {"localhost", 39136, INADDR_LOOPBACK},
        {"10.1.2.3", 0, 0x0A010203},
        {nullptr, 65535, INADDR_ANY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host ? c.host : "(any)");
        sockaddr_in address;
        // Filled with a non-zero pattern so that a field the function forgets to set, sin_zero
        // among them, cannot pass as 0.
        std::memset(&address, 0xA5, sizeof address);
        ASSERT_EQ(util_sock_address(&address, c.host, c.port), 1);
        EXPECT_EQ(address.sin_family, AF_INET);
        EXPECT_EQ(address.sin_port, htons(static_cast<uint16_t>(c.port)));
        EXPECT_EQ(address.sin_addr.s_addr, htonl(c.address));
        for (unsigned char z : address.sin_zero)
            EXPECT_EQ(z, 0);
    }
}

TEST(SockAddress, FailsForUnresolvableHostsAndBadArguments) {
    sockaddr_in address{};
    util_set_last_error(0);
    // The top-level name "invalid" is reserved and never resolves, so this does not depend on the
    // network's names.
    EXPECT_EQ(util_sock_address(&address, "no-such-host.invalid", 80), 0);
    EXPECT_EQ(util_last_error(), kUtilHostNotFound);
    util_set_last_error(0);
    // An octet above 255 counts as a host that cannot be found, not as an invalid argument.
    EXPECT_EQ(util_sock_address(&address, "999.1.1.1", 80), 0);
    EXPECT_EQ(util_last_error(), kUtilHostNotFound);
    // The nearest values outside the legal range of 0 to 65535.
    for (int port : {-1, 65536}) {
        util_set_last_error(0);
        EXPECT_EQ(util_sock_address(&address, "127.0.0.1", port), 0);
        EXPECT_EQ(util_last_error(), kUtilInvalidArgument);
    }
    util_set_last_error(0);
    EXPECT_EQ(util_sock_address(nullptr, "127.0.0.1", 80), 0);
    EXPECT_EQ(util_last_error(), kUtilInvalidArgument);
}

// A TCP connection over the loopback interface: client, and the server's accepted end.
class LoopbackPair : public ::testing::Test {
protected:
    void SetUp() override {
        listener.fd = socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(listener.fd, 0);
        sockaddr_in address{};
        // Port 0 lets the system choose a free port, so parallel runs do not collide.
        ASSERT_EQ(util_sock_address(&address, "127.0.0.1", 0), 1);
        ASSERT_EQ(bind(listener.fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(listen(listener.fd, 1), 0);
        socklen_t length = sizeof address;
        // Overwrites address with the port actually chosen; connect below needs it.
        ASSERT_EQ(getsockname(listener.fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
        client.fd = socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(client.fd, 0);
        // The kernel completes the connection from the listen queue, so this returns before accept
        // is called and no second thread is needed.
        ASSERT_EQ(connect(client.fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        server.fd = accept(listener.fd, nullptr, nullptr);
        ASSERT_GE(server.fd, 0);
    }

    Fd listener, client, server;
};

TEST_F(LoopbackPair, PeerAddressIsDotted) {
    // Fits the longest dotted address, 15 characters and the NUL.
    char buffer[16];
    EXPECT_EQ(util_peer_address(client.fd, buffer, sizeof buffer), buffer);
    EXPECT_STREQ(buffer, "127.0.0.1");
    EXPECT_EQ(util_peer_address(server.fd, buffer, sizeof buffer), buffer);
    EXPECT_STREQ(buffer, "127.0.0.1");
    util_set_last_error(0);
    EXPECT_EQ(util_peer_address(client.fd, buffer, 15), nullptr);
    EXPECT_EQ(util_last_error(), kUtilInvalidArgument);
}

TEST_F(LoopbackPair, PeerNameResolvesBackToThePeer) {
    char buffer[255];
    ASSERT_EQ(util_peer_name(client.fd, buffer, sizeof buffer), buffer);
    ASSERT_GT(std::strlen(buffer), 0u);
    // A name from the reverse look-up or the dotted fallback: either leads back to the peer.
    sockaddr_in address{};
    ASSERT_EQ(util_sock_address(&address, buffer, 0), 1) << buffer;
    EXPECT_EQ(address.sin_addr.s_addr, htonl(INADDR_LOOPBACK)) << buffer;
    util_set_last_error(0);
    // The same rule for names: 255 bytes is the least accepted, however short the name is.
    EXPECT_EQ(util_peer_name(client.fd, buffer, 254), nullptr);
    EXPECT_EQ(util_last_error(), kUtilInvalidArgument);
}

TEST(Peer, NoneWithoutAnIpv4Peer) {
    char buffer[255];
    // An IPv4 socket without a connection has no peer.
    Fd unconnected(socket(AF_INET, SOCK_STREAM, 0));
    EXPECT_EQ(util_peer_address(unconnected.fd, buffer, sizeof buffer), nullptr);
    EXPECT_EQ(util_peer_name(unconnected.fd, buffer, sizeof buffer), nullptr);
    int pair[2];
    // These two are connected, but their peer is not an IPv4 one.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    Fd a(pair[0]), b(pair[1]);
    EXPECT_EQ(util_peer_address(a.fd, buffer, sizeof buffer), nullptr);
    EXPECT_EQ(util_peer_name(a.fd, buffer, sizeof buffer), nullptr);
    EXPECT_EQ(util_peer_address(-1, buffer, sizeof buffer), nullptr);
}

} // namespace
} // namespace kel
