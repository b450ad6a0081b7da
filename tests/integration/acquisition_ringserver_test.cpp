// The logger against a real SeedLink server (ringserver, built from the peers folder by
// scripts/test): records written by the project's builders, miniSEED 2 and 3, are served
// over SeedLink 3 and 4; every sample must be stored exactly once, and a restart must ask
// for what came after without a gap or a duplicate.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include "acquisition_scenario.h"
#include "archive/mseed3_record_builder.h"
#include "mseed_build/mseed_record_builder.h"
#include "support/loopback_server.h"
#include "support/process.h"
#include "support/text_count.h"

namespace kel::test {
namespace {

constexpr double kRate = 20;

// ringserver on a port of its own, scanning a folder for miniSEED files.
class RingServer {
public:
    explicit RingServer(const TempDir& dir) : scan_(dir.File("scan")), port_(UnusedPort()) {
        std::filesystem::create_directories(dir.File("ring"));
        std::filesystem::create_directories(scan_);
        const std::string conf = dir.File("ring.conf");
        std::ofstream(conf) << "RingDirectory " << dir.File("ring") << "\nSeedLinkPort " << port_
                            << "\nMaxPacketSize 4096\nMSeedScan " << scan_
                            << " StateFile=" << dir.File("scan.state") << " InitCurrentState=n\n";
#ifdef KEL_RINGSERVER_BINARY
        process_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{KEL_RINGSERVER_BINARY, "-VOLATILE", "-Rs", "50000000", conf},
            dir.path().string(), dir.File("ringserver.out"));
        // Listening before the logger's first connection, which would otherwise fail once.
        WaitUntil([this] { return Accepts(); }, 10);
#endif
    }

    int port() const {
        return port_;
    }
    // Writes records into a new file of the scanned folder. The first file begins with a
    // record of a station nobody asks for: the server sends the first packet of its ring to
    // no request by time or sequence, over SeedLink 3 or 4.
    void Serve(const std::string& name, const std::vector<std::vector<uint8_t>>& records) {
        std::ofstream file(scan_ + "/" + name, std::ios::binary);
        if (!primed_) {
            mseed_build::MseedRecordSpec spec;
            spec.station = "ZZZ";
            const mseed_build::MseedRecord primer =
                mseed_build::BuildMseedRecord(spec, std::vector<int32_t>(100, 1));
            file.write(reinterpret_cast<const char*>(primer.bytes.data()),
                       static_cast<std::streamsize>(primer.bytes.size()));
            primed_ = true;
        }
        for (const std::vector<uint8_t>& record : records)
            file.write(reinterpret_cast<const char*>(record.data()),
                       static_cast<std::streamsize>(record.size()));
    }

private:
    bool Accepts() const {
        const int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port_));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool connected =
            connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        close(s);
        return connected;
    }

    std::string scan_;
    int port_;
    bool primed_ = false;
    std::unique_ptr<ChildProcess> process_;
};

// Records of ABC.BHZ holding the simulated samples [first, last) at kRate, as miniSEED 3
// (identifier FDSN:XX_ABC_<lcode>_B_H_Z) or miniSEED 2; returns them.
std::vector<std::vector<uint8_t>> Records(bool mseed3, const std::string& lcode, int64_t first,
                                          int64_t last) {
    const ReferenceSeries series = SimSeries("ABC", "BHZ", kRate, first, last);
    std::vector<int32_t> samples(series.samples.begin(), series.samples.end());
    std::vector<std::vector<uint8_t>> records;
    for (size_t done = 0; done < samples.size();) {
        const std::span<const int32_t> rest = std::span(samples).subspan(done);
        const double start = static_cast<double>(first + static_cast<int64_t>(done)) / kRate;
        mseed_build::Mseed3Record record; // or a miniSEED 2 one
        if (mseed3) {
            mseed_build::Mseed3RecordSpec spec;
            spec.sourceId = "FDSN:XX_ABC_" + lcode + "_B_H_Z";
            spec.startTime = start;
            spec.rateField = kRate;
            record = mseed_build::BuildMseed3Record(spec, rest);
        } else {
            mseed_build::MseedRecordSpec spec;
            spec.location = lcode;
            spec.startTime = start;
            spec.rateFactor = static_cast<int16_t>(kRate);
            spec.sequence = static_cast<int>(records.size() + 1);
            const mseed_build::MseedRecord built = mseed_build::BuildMseedRecord(spec, rest);
            record.bytes.assign(built.bytes.begin(), built.bytes.end());
            record.samples = built.samples;
        }
        records.push_back(record.bytes);
        done += static_cast<size_t>(record.samples);
    }
    return records;
}

struct RingCase {
    const char* name;
    int seedLink;
    bool mseed3;
    // The records' location code and the group's LCODE line.
    const char* lcode;
    const char* lcodeLine;
};

const RingCase kCases[] = {
    {"SeedLink3Mseed2", 3, false, "", ""},
    {"SeedLink4Mseed2", 4, false, "", ""},
    {"SeedLink4Mseed3", 4, true, "00", "LCODE=00\r\n"},
    {"SeedLink4Mseed3AnyLocation", 4, true, "", ""},
};

void PrintTo(const RingCase& c, std::ostream* out) {
    *out << c.name;
}

class RingServerTest : public ::testing::TestWithParam<RingCase> {};

TEST_P(RingServerTest, EverySampleIsStoredOnceAcrossARestart) {
#ifndef KEL_RINGSERVER_BINARY
    GTEST_SKIP() << "ringserver was not built (scripts/peers)";
#else
    const RingCase& c = GetParam();
    AcquisitionScenario scenario(Backend::kSqlite);
    EngineRig& rig = scenario.rig();
    ASSERT_EQ(rig.error(), "");
    ASSERT_EQ(rig.Exec(FormatText("INSERT INTO SITECHAN (STA, CHAN, SPS, LCODE) VALUES "
                                  "('ABC','BHZ',20,'%s')",
                                  *c.lcode ? c.lcode : "??")),
              "");
    const double from = RecentBackfillStart();
    const int64_t first = SampleFrom(from, kRate);
    const int64_t middle = first + 4000;
    const int64_t last = first + 7000;
    RingServer server(rig.dir());
    server.Serve("first.mseed", Records(c.mseed3, c.lcode, first, middle));

    rig.WriteSettings(
        FormatText("[SYSTEM]\r\nGROUPS=1\r\nRECONNECT=1\r\nTIMEOUT=3\r\nFLASH=60\r\nSIZEMB=10\r\n"
                   "[GROUP1]\r\nSTATION=ABC\r\n%sNETWORK=XX\r\nCHAN=BHZ\r\nSERVER=127.0.0.1\r\n"
                   "SRV_TYPE=seed\r\nPORT=%d\r\nSEEDLINK=%d\r\n",
                   c.lcodeLine, server.port(), c.seedLink));
    ASSERT_EQ(rig.Load({FormatText("TBEGIN=%.0f", from)}), "");
    ASSERT_EQ(rig.Start(), 1);
    EXPECT_TRUE(scenario.WaitForResume(1, "BHZ", static_cast<double>(middle - 1) / kRate))
        << rig.Logs();
    EXPECT_EQ(rig.Stop(), 0);
    EXPECT_EQ(scenario.Verify("ABC", "BHZ", kRate, first, middle), "") << rig.Logs();

    // What the server gets while the logger is away is asked for from where it stopped.
    server.Serve("second.mseed", Records(c.mseed3, c.lcode, middle, last));
    ASSERT_EQ(rig.Restart(), "");
    ASSERT_EQ(rig.Start(), 1);
    EXPECT_TRUE(scenario.WaitForResume(1, "BHZ", static_cast<double>(last - 1) / kRate))
        << rig.Logs();
    EXPECT_EQ(rig.Stop(), 0);
    EXPECT_EQ(scenario.Verify("ABC", "BHZ", kRate, first, last), "");
    const std::string logs = rig.Logs();
    EXPECT_EQ(Count(logs, "does not offer SeedLink 4"), 0u) << logs;
    EXPECT_EQ(Count(logs, "ERROR:"), 0u) << logs;
#endif
}

INSTANTIATE_TEST_SUITE_P(Ringserver, RingServerTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<RingCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace kel::test
