// The station simulator's xfer side, spoken to by the logger's own xfer client: the
// configuration it answers with, packets that decode to exactly the generated waveform
// from the first sample at or after the begin asked for, and the faults of the request.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "proto/xfer/xfer.h"
#include "proto/xfer/xfer_errors.h"
#include "sim/waveform.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

namespace kel {
namespace {

constexpr uint64_t kSeed = 7;
// 2023-11-14 22:13:20 UTC.
constexpr double kT0 = 1700000000;

class SimXferTest : public testing::Test {
protected:
    SimXferTest() : session_(std::make_unique<XferSession>(running_, counters_)) {}

    // Starts the simulator with ABC: BHZ (32-bit) and BHN (16-bit) at 20 sps and opens a
    // session that asks for both from begin.
    int Open(std::vector<std::string> extra, double begin) {
        std::vector<std::string> args{"--protocol",   "xfer", "--station", "XX.ABC:BHZ,BHN@20",
                                      "--xfer-short", "BHN",  "--seed",    std::to_string(kSeed)};
        args.insert(args.end(), extra.begin(), extra.end());
        // An output file per start: the next one must not read the last one's port.
        sim_ = std::make_unique<test::SimProcess>(
            KEL_SIM_BINARY, args, dir_.File("sim" + std::to_string(++starts_) + ".out"));
        EXPECT_GT(sim_->port(), 0) << sim_->Output();
        auto server = std::make_unique<ServerRecord>();
        server->stationCount = 1;
        CopyField(server->stations[0].station, "ABC");
        server->stations[0].channelCount = 3;
        CopyField(server->stations[0].channels[0].code, "BHZ");
        CopyField(server->stations[0].channels[1].code, "BHN");
        // Not served: left out of the configuration.
        CopyField(server->stations[0].channels[2].code, "LHZ");
        for (int c = 0; c < 3; ++c) {
            server->stations[0].channels[c].start = begin;
            server->stations[0].channels[c].end = -1;
        }
        request_ = std::make_unique<XferRequest>();
        FillXferRequest(*server, *request_);
        return Xfer_OpenSession(*session_, "127.0.0.1", "", sim_->port(), "tcp", *request_, 1, 3,
                                pauseUnit_);
    }

    test::TempDir dir_;
    std::atomic<int> running_{1};
    StatusCounters counters_;
    std::atomic<int32_t> pauseUnit_{260};
    std::unique_ptr<XferSession> session_;
    std::unique_ptr<XferRequest> request_;
    std::unique_ptr<test::SimProcess> sim_;
    int starts_ = 0;
};

TEST_F(SimXferTest, ConfiguresTheServedChannelsAndSendsTheWaveformFromTheBegin) {
    // Between two samples: the first packet holds the sample after it.
    const double begin = kT0 + 100.0 + 0.025;
    ASSERT_GT(Open({"--xfer-compression", "1"}, begin), 0);
    const XferConfig& config = session_->config;
    ASSERT_EQ(config.stationCount, 1);
    const XferStation& station = config.stations[0];
    EXPECT_STREQ(station.name, "ABC");
    ASSERT_EQ(station.channelCount, 2);
    for (int c = 0; c < 2; ++c) {
        EXPECT_DOUBLE_EQ(station.channels[c].interval, 0.05);
        EXPECT_FLOAT_EQ(station.channels[c].calib, 0.25f);
        EXPECT_FLOAT_EQ(station.channels[c].calper, 1.0f);
    }
    EXPECT_EQ(station.channels[0].wordSize, 4u);
    EXPECT_EQ(station.channels[1].wordSize, 2u);

    // Packets of 512 samples; sample i of a channel lies at i / 20 s.
    const int64_t wanted = static_cast<int64_t>(std::ceil(begin * 20));
    double next[2] = {0, 0};
    for (int k = 0; k < 6; ++k) {
        ASSERT_EQ(Xfer_RecvWav(*session_), 0) << session_->xferError;
        auto block = std::make_unique<SampleBlock>();
        ASSERT_EQ(XferFillBlock(*session_, *block), 0);
        const int c = session_->packet.channelIndex;
        const int64_t first = std::llround(block->tbegin * 20);
        if (next[c] == 0) {
            EXPECT_LE(first, wanted);
            EXPECT_GT(first + block->nsamples, wanted);
        } else {
            EXPECT_DOUBLE_EQ(block->tbegin, next[c]);
        }
        next[c] = block->tbegin + block->nsamples * block->interval;
        for (int i = 0; i < block->nsamples; ++i)
            ASSERT_EQ(block->intSamples[i],
                      sim::WaveformSample(kSeed, "ABC", c == 0 ? "BHZ" : "BHN", first + i))
                << "packet " << k << " sample " << i;
    }
}

TEST_F(SimXferTest, RequestFaults) {
    // 65 stations: refused at once, no second connection.
    EXPECT_EQ(Open({"--xfer-config-stations", "65"}, kT0), -1);
    EXPECT_EQ(session_->xferError, kXferTooLarge);
    EXPECT_EQ(sim_->Output().find("client 2 connected"), std::string::npos);

    // Any status instead of the configuration fails the request with its code.
    EXPECT_EQ(Open({"--xfer-config-status", "7"}, kT0), -1);
    EXPECT_EQ(session_->xferError, 7);
}

} // namespace
} // namespace kel
