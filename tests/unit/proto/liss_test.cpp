/*
 * Checks that LissConnect opens a connection and sends nothing on it, so a silent server is
 * noticed by the first ReadFixedRecord and not by the connect. The fixture supplies the server
 * record, the running flag and a status sink that records its lines.
 */
#include "proto/liss/liss_client.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "platform/net.h"
#include "proto/fixed_record_stream.h"
#include "support/connect_fixture.h"
#include "support/loopback_server.h"

namespace kel {
namespace {

class LissConnectTest : public test::ConnectFixture {
protected:
    LissConnectTest() : ConnectFixture("liss") {}
    SocketHandle Connect(int port) { return ConnectWith(LissConnect, port); }
};

TEST_F(LissConnectTest, SendsNothingAndASilentServerTimesOutTheFirstRead) {
    // Starts as a text that the server cannot produce, so an empty result proves that the handler
    // ran and got no bytes.
    std::string received = "unset";
    test::LoopbackServer server([&received](int socket) { received = test::ReadToEnd(socket); });
    SocketHandle socket = Connect(server.port());
    ASSERT_TRUE(socket.valid());
    ReceiveBuffer stream;
    std::array<uint8_t, kReceiveBufferSize> buffer{};
    StatusCounters counters;
    size_t size = 0;
    EXPECT_EQ(
        ReadFixedRecord(socket, stream, buffer, ServerKind::kLiss, 1, running_, counters, size),
        -2);
    // Ends the server's ReadToEnd; without it Join would wait.
    socket.Close();
    server.Join();
    EXPECT_EQ(received, "");
    EXPECT_TRUE(status_.lines.empty());
}

// The first failure leaves no line. After the switch to DEBUG each of the two further failures
// adds one, naming the host.
TEST_F(LissConnectTest, FailedConnectIsReportedOnlyWithDetailMessages) {
    EXPECT_FALSE(Connect(test::UnusedPort()).valid());
    EXPECT_TRUE(status_.lines.empty());
    UseLog("DEBUG");
    EXPECT_FALSE(Connect(test::UnusedPort()).valid());
    CopyField(server_->host, "no-such-host.invalid");
    EXPECT_FALSE(Connect(test::UnusedPort()).valid());
    EXPECT_EQ(status_.lines, (std::vector<std::string>{
                                 "ERROR: LISS:Couldn't connect to -> 127.0.0.1",
                                 "ERROR: LISS:Couldn't connect to -> no-such-host.invalid"}));
}

TEST_F(LissConnectTest, ClearedRunningFlagConnectsNothing) {
    running_ = 0;
    EXPECT_FALSE(LissConnect(*server_, running_, &status_).valid());
}

} // namespace
} // namespace kel
