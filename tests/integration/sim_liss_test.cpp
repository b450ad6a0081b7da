// The station simulator as a LISS server, read by the logger's LISS client: 512-byte
// records of every configured channel from the moment of the connect.
#include <gtest/gtest.h>

#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "integration/sim_stream.h"
#include "platform/net.h"
#include "proto/liss/liss_client.h"
#include "support/group_setup.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

namespace kel {
namespace {

// Start of the backfill in epoch seconds. The stream ends 900 s later, which is 18000 samples per
// channel at 20 Hz and 900 at 1 Hz.
constexpr double kT0 = 1700000000;

// Run with records built one by one and with --preload.
class SimLissTest : public testing::TestWithParam<bool> {};

TEST_P(SimLissTest, StreamsEveryChannelFromTheBackfillTimeAsTheWaveform) {
    test::TempDir dir;
    std::vector<std::string> args{"--protocol",
                                  "liss",
                                  "--station",
                                  "XX.ABC:00:BHZ,BHE@20",
                                  "--station",
                                  "XX.LOW:LHZ@1",
                                  "--encoding",
                                  "steim2",
                                  "--order",
                                  "little",
                                  "--seed",
                                  "3",
                                  "--backfill-from",
                                  std::to_string(kT0),
                                  "--end",
                                  std::to_string(kT0 + 900),
                                  "--heartbeat-every",
                                  "4"};
    if (GetParam())
        args.push_back("--preload");
    test::SimProcess sim(KEL_SIM_BINARY, args, dir.File("sim.out"));
    ASSERT_GT(sim.port(), 0) << sim.Output();
    GroupList groups;
    // The simulator sends BHE all the same, so its records must come back from the reader as not
    // accepted.
    test::AddGroup(groups, "ABC", "00", "XX", {"BHZ"}); // BHE is not requested
    test::AddGroup(groups, "LOW", "??", "XX", {"LHZ"});

    ServerRecord server;
    CopyField(server.host, "127.0.0.1");
    CopyField(server.srvType, "liss");
    server.kind = ServerKind::kLiss;
    server.port = sim.port();
    std::atomic<int> running{1};
    // Declared before the socket, so it is destroyed after it.
    const SocketLayer sockets;
    SocketHandle socket = LissConnect(server, running, nullptr);
    ASSERT_TRUE(socket.valid());

    test::SimStreamReader reader(groups, "liss");
    std::map<std::string, double> lastEnd;
    std::map<std::string, int> rejected;
    bool accepted = false;
    // Next returns 0 for each record it reads, accepted or not; any other value ends the loop, and
    // the checks below then tell whether the stream got far enough.
    while (reader.Next(socket, 1, accepted) == 0) {
        const SampleBlock& block = reader.block();
        const std::string channel(FieldText(block.channel));
        // Bytes 46 and 47 of a SEED header hold the offset of the first blockette. Zero means
        // there is none, which marks a heartbeat here, and zero reads the same in either byte
        // order.
        if (!accepted) {
            rejected[reader.record()[46] == 0 && reader.record()[47] == 0 ? "heartbeat"
                                                                          : channel]++;
            continue;
        }
        const double rate = channel == "LHZ" ? 1 : 20;
        // The 3 is the --seed given to the simulator; another value would generate a different
        // waveform.
        EXPECT_TRUE(test::MatchesWaveform(block, 3, rate));
        // A block must begin where the last one of its channel ended: 400 samples at 20 Hz from t
        // end at t + 20. One lost or repeated sample shifts that by 0.05 s, far beyond the
        // tolerance. The first block may begin before kT0 but not after it.
        if (lastEnd.contains(channel))
            EXPECT_NEAR(block.tbegin, lastEnd[channel], 1e-4) << channel;
        else
            EXPECT_LE(block.tbegin, kT0) << channel;
        lastEnd[channel] = block.tend;
    }
    // A channel that never arrived reads as 0 here and fails.
    EXPECT_GE(lastEnd["BHZ"], kT0 + 900);
    EXPECT_GE(lastEnd["LHZ"], kT0 + 900);
    EXPECT_GT(rejected["BHE"], 0) << "records of a channel nobody asked for";
    EXPECT_GT(rejected["heartbeat"], 0);
    // The two lookups above create their keys if absent, so only a third key can fail this: a
    // rejected record of a requested channel.
    EXPECT_EQ(rejected.size(), 2u);
    EXPECT_EQ(sim.Stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Sources, SimLissTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "Preloaded" : "Built";
                         });

} // namespace
} // namespace kel
