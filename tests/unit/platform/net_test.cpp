/*
 * Checks the socket layer: errno values turned into socket error numbers, counted startup and
 * cleanup, and a handle that owns a descriptor. The count tests compare with the value found on
 * entry, so earlier users of the layer don't disturb them.
 */
#include "platform/net.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace kel {
namespace {

// EAGAIN and EINPROGRESS share one number, while ENOENT and EACCES come back unchanged.
TEST(SocketErrors, MapErrnoToTheSocketErrorNumbers) {
    struct Case {
        int errnoValue;
        int expected;
    } cases[] = {
        {EINTR, 10004},        {EINVAL, 10022},   {EAGAIN, 10035},    {EINPROGRESS, 10035},
        {ECONNRESET, 10054},   {ENOTCONN, 10057}, {ETIMEDOUT, 10060}, {ECONNREFUSED, 10061},
        {EHOSTUNREACH, 10065}, {ENOENT, 2},       {EACCES, EACCES},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SocketErrorFromErrno(c.errnoValue), c.expected) << c.errnoValue;
}

TEST(SocketLayer, StartupAndCleanupPair) {
    const int before = SocketsStartupCount();
    ASSERT_TRUE(SocketsStartup());
    EXPECT_EQ(SocketsStartupCount(), before + 1);
    SocketsCleanup();
    EXPECT_EQ(SocketsStartupCount(), before);
}

TEST(SocketLayer, GuardCleansUpWhenItsScopeEnds) {
    const int before = SocketsStartupCount();
    {
        const SocketLayer outer;
        EXPECT_TRUE(outer.started());
        {
            const SocketLayer inner;
            EXPECT_EQ(SocketsStartupCount(), before + 2);
        }
        EXPECT_EQ(SocketsStartupCount(), before + 1);
    }
    EXPECT_EQ(SocketsStartupCount(), before);
}

TEST(SocketHandle, ClosesItsDescriptorOnce) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    {
        SocketHandle a(fds[0]);
        // The move has to empty a, or both destructors would close the same descriptor number,
        // which may belong to something else by the second close.
        SocketHandle b(std::move(a));
        EXPECT_FALSE(a.valid());
        EXPECT_TRUE(b.valid());
    }
    // The peer sees end of file once the owner has closed its end.
    char byte;
    EXPECT_EQ(read(fds[1], &byte, 1), 0);
    close(fds[1]);
}

} // namespace
} // namespace kel
