// The client half of the fixed-size record stream, through the protocol-client interface:
// what Next says for each thing a LISS server may send, and that the client owns and
// closes its connection.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "config/group_list.h"
#include "mseed_build/mseed_record_builder.h"
#include "proto/liss/liss_client.h"
#include "support/group_setup.h"
#include "support/loopback_server.h"
#include "support/recording_status.h"

namespace kel {
namespace {

using namespace std::chrono_literals;

// Holds what a client needs besides a server: a group list that requests channel BHZ alone, the
// server record, the running flag and the status receivers. Each test starts its own loopback
// server and passes the port to Client.
class FixedRecordClientTest : public testing::Test {
protected:
    void SetUp() override {
        test::AddGroup(groups_, "ABC", "00", "XX", {"BHZ"});
        server_ = std::make_unique<ServerRecord>();
        CopyField(server_->host, "127.0.0.1");
        CopyField(server_->srvType, "liss");
        server_->kind = ServerKind::kLiss;
        // The time-out is in seconds, and the silent-server test relies on it by expecting a wait
        // of at least 1 s.
        server_->timeout.store(1);
    }

    // The port goes into the shared record before the client is made, because a loopback server's
    // port is known only once it runs.
    std::unique_ptr<ProtocolClient> Client(int port) {
        server_->port = port;
        return std::make_unique<LissClient>(
            ClientContext{*server_, groups_.index(), running_, counters_, &status_, pauseUnit_});
    }

    // Builds one record of 100 samples, all 7, which the stream test later looks for in the block.
    // Passing 0 as firstBlockette makes a heartbeat.
    static std::string Record(const char* channel, int firstBlockette = 1000) {
        mseed_build::MseedRecordSpec spec;
        spec.location = "00";
        spec.channel = channel;
        spec.blockette = firstBlockette;
        const std::vector<int32_t> samples(100, 7);
        mseed_build::MseedRecord record = mseed_build::BuildMseedRecord(spec, samples);
        if (firstBlockette == 0) // a heartbeat: no blockette
            record.bytes[46] = record.bytes[47] = 0;
        return std::string(record.bytes.begin(), record.bytes.end());
    }

    GroupList groups_;
    std::unique_ptr<ServerRecord> server_;
    std::atomic<int> running_{1};
    StatusCounters counters_;
    std::atomic<int32_t> pauseUnit_{260};
    test::RecordingStatus status_;
};

TEST_F(FixedRecordClientTest, NextTellsBlocksFromRefusedRecordsAndTheEndOfTheStream) {
    test::LoopbackServer server([](int socket) {
        // All four records go out in one piece, so the client has to find the record borders
        // itself. BHE is the one that no group asks for.
        test::SendAll(socket, Record("BHZ") + Record("BHE") + Record("BHZ", 0) + Record("BHZ"));
    });
    const std::unique_ptr<ProtocolClient> client = Client(server.port());
    ASSERT_TRUE(client->Open());
    auto block = std::make_unique<SampleBlock>();
    block->kind = ServerKind::kLiss;
    const struct {
        NextResult result;
        const char* channel;
    } expected[] = {
        {NextResult::kBlock, "BHZ"},     {NextResult::kNoBlock, nullptr}, // not requested
        {NextResult::kNoBlock, nullptr},                                  // heartbeat
        {NextResult::kBlock, "BHZ"},     {NextResult::kFailure, nullptr}, // server closed
    };
    for (const auto& e : expected) {
        // Clearing the block first ensures that the channel and samples checked below come from
        // this call.
        ResetBlock(*block);
        ASSERT_EQ(client->Next(*block), e.result);
        if (e.channel != nullptr) {
            EXPECT_EQ(FieldText(block->channel), e.channel);
            EXPECT_EQ(block->nsamples, 100);
            EXPECT_EQ(block->floatSamples[99], 7.0f);
        }
    }
    client->Close();
    // A second Close has to be harmless.
    client->Close();
}

TEST_F(FixedRecordClientTest, SilentServerTimesOutAndTheClientClosesTheConnection) {
    // A start value other than empty shows that the server's handler really ran and read nothing.
    std::string received = "unset";
    test::LoopbackServer server([&received](int socket) { received = test::ReadToEnd(socket); });
    const std::unique_ptr<ProtocolClient> client = Client(server.port());
    ASSERT_TRUE(client->Open());
    auto block = std::make_unique<SampleBlock>();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(client->Next(*block), NextResult::kDataTimeout);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 1s);
    // The server sees the end of the connection without the client being closed or
    // destroyed: a timeout ends the session's connection.
    server.Join();
    EXPECT_EQ(received, "");
}

TEST_F(FixedRecordClientTest, NoServerNoSession) {
    EXPECT_FALSE(Client(test::UnusedPort())->Open());
    // With the running flag cleared, Open has to fail even though a server is listening.
    running_ = 0;
    test::LoopbackServer server([](int) {});
    EXPECT_FALSE(Client(server.port())->Open());
}

} // namespace
} // namespace kel
