// Server registration: which groups share a server, the request start of every channel,
// and the file type every channel gets.
#include "acquire/registration.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "proto/sample_block.h"
#include "support/engine_rig.h"
#include "util/text.h"
#include "util/timefunc.h"

namespace kel {
namespace {

using test::EngineRig;

constexpr std::time_t kNow = 1501160709;

TEST(RequestStartTest, TbeginRuleAndTimeShift) {
    const struct {
        int tbegin;
        long resume;
        int shift;
        double start;
    } cases[] = {
        {-1, 0, 0, kNow},                      // nothing stored: now
        {-1, 0, 60, kNow - 60},                // corrected by the time shift
        {-1, 1500000000, 60, 1500000000 - 60}, // the stored resume time
        {-3600, 1500000000, 60, kNow - 3600 - 60},
        {0, 1500000000, 0, kNow},
        {1400000000, 1500000000, 10, 1400000000 - 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tbegin);
        EXPECT_EQ(RequestStart(c.tbegin, c.resume, kNow, c.shift), c.start);
    }
}

class RegistrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(rig_.error(), "");
        ASSERT_EQ(rig_.Exec("INSERT INTO SITECHAN (STA, CHAN, SPS, LCODE) VALUES "
                            "('ABC','BHZ',20,'00'),('ABC','BHN',20,'00'),('ABC','BHE',20,'00'),"
                            "('DEF','HHZ',100,'??'),('GHI','HHZ',100,'??')"),
                  "");
    }
    void Load(const std::string& sections) {
        rig_.WriteSettings(sections);
        ASSERT_EQ(rig_.Load(), "");
    }

    EngineRig rig_;
};

TEST_F(RegistrationTest, GroupsOfTheSameHostTypeAndPortShareOneServer) {
    Load("[SYSTEM]\r\nGROUPS=4\r\nRECONNECT=1\r\n"
         "[GROUP1]\r\nSTATION=ABC\r\nLCODE=00\r\nNETWORK=XX\r\nCHAN=BHZ,BHN\r\n"
         "SERVER=Station.Example\r\nSRV_TYPE=seed\r\nPORT=18000\r\nTIMEOUT=20\r\n"
         "BHZ=1500000000\r\n"
         "[GROUP2]\r\nSTATION=DEF\r\nCHAN=HHZ\r\nSERVER=station.example\r\nSRV_TYPE=SEED\r\n"
         "PORT=18000\r\nTIMEOUT=60\r\nCHAN_TYPE=E\r\n"
         "[GROUP3]\r\nSTATION=GHI\r\nCHAN=HHZ\r\nSERVER=station.example\r\nSRV_TYPE=seed\r\n"
         "PORT=18001\r\nTIMEOUT=5\r\n"
         "[GROUP4]\r\nSTATION=ABC\r\nLCODE=00\r\nCHAN=BHE\r\nSRV_TYPE=seed\r\n");
    EXPECT_EQ(RegisterServers(rig_.engine(), -1, kNow), 2);
    const ServerRecord& first = rig_.engine().servers[0].record;
    EXPECT_STREQ(first.host, "Station.Example");
    EXPECT_EQ(first.stationCount, 2);
    EXPECT_EQ(first.timeout.load(), 60) << "the larger TIMEOUT of its groups";
    EXPECT_EQ(first.alive.load(), 1);
    EXPECT_EQ(FieldText(first.stations[0].station), "ABC");
    EXPECT_EQ(FieldText(first.stations[0].chanType), "D");
    EXPECT_EQ(first.stations[0].channelCount, 2);
    EXPECT_EQ(first.stations[0].channels[0].start, 1500000000);
    EXPECT_EQ(first.stations[0].channels[0].end, -1);
    EXPECT_EQ(first.stations[0].channels[1].start, kNow);
    EXPECT_EQ(FieldText(first.stations[1].chanType), "E");
    EXPECT_EQ(rig_.engine().servers[0].slotGroups, (std::vector<int>{0, 1}));
    const ServerRecord& second = rig_.engine().servers[1].record;
    EXPECT_EQ(second.port, 18001);
    EXPECT_EQ(second.timeout.load(), 5);
    EXPECT_EQ(second.kind, ServerKind::kSeed);
    // Each server finds only the channels of its own groups.
    const ChannelIndex& own = rig_.engine().servers[0].channels;
    const ChannelIndex& other = rig_.engine().servers[1].channels;
    EXPECT_EQ(own.Find("ABC", "00", "BHN", "XX").group, 0);
    EXPECT_EQ(own.Find("DEF", "??", "HHZ").group, 1);
    EXPECT_FALSE(own.Find("GHI", "??", "HHZ").found());
    EXPECT_EQ(other.Find("GHI", "??", "HHZ").group, 2);
    EXPECT_FALSE(other.Find("ABC", "00", "BHZ").found());

    const std::string logs = rig_.Logs();
    for (const std::string& line : {
             std::string("Register server [SRV#01]: Station.Example (seed:18000:20). Make "
                         "request..."),
             "[SRV#01-01]:Start time XX.ABC.BHZ.00 -> 1500000000 (" + util_dttostr(1500000000, 0) +
                 ")",
             "[SRV#01-02]:Start time   .DEF.HHZ.?? -> 1501160709 (" + util_dttostr(kNow, 0) + ")",
             std::string("Register server [SRV#02]: station.example (seed:18001:5). Make "
                         "request..."),
             std::string("!!! Undefined server found !!! Thread wouldn't start"),
         })
        EXPECT_NE(logs.find("#[KEL_Harvo] " + line + "#"), std::string::npos) << line;
}

TEST_F(RegistrationTest, FileListsAndFileItemsChooseDiskLoopsThatExist) {
    Load("[SYSTEM]\r\nGROUPS=2\r\n"
         "[GROUP1]\r\nSTATION=ABC\r\nLCODE=00\r\nCHAN=BHZ,BHN,BHE\r\nSERVER=h\r\nSRV_TYPE=seed\r\n"
         "FILE=BHZ, BHN\r\nFILE_BHN=own.dat\r\nSIZEMB=1\r\n"
         "[GROUP2]\r\nSTATION=DEF\r\nCHAN=HHZ\r\nSERVER=h\r\nSRV_TYPE=seed\r\nFILE=HHZ\r\n");
    ASSERT_EQ(RegisterServers(rig_.engine(), -1, kNow), 1);
    CreateServedDiskLoops(rig_.engine());
    // DEF's loop is missing and not writable: its channel falls back to segments.
    std::filesystem::remove(rig_.dataDir() + "/DEF/DEF_HHZ.DAT");
    ChooseFileTypes(rig_.engine());

    const struct {
        const char* station;
        const char* lcode;
        const char* code;
        std::string path;
    } cases[] = {
        {"ABC", "00", "BHZ", rig_.dataDir() + "/ABC/ABC_BHZ_00.DAT"},
        {"ABC", "00", "BHN", rig_.dataDir() + "/ABC/own.dat"},
        {"ABC", "00", "BHE", ""},
        {"DEF", "??", "HHZ", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        const ChannelRecord& channel =
            rig_.groups().Channel(rig_.groups().FindChannel(c.station, c.lcode, c.code));
        EXPECT_EQ(channel.path, c.path);
        EXPECT_EQ(channel.isDiskLoop, c.path.empty() ? 0 : 1);
        if (!c.path.empty()) {
            EXPECT_EQ(std::filesystem::file_size(c.path), 1048576u);
        }
    }
    const std::string logs = rig_.Logs();
    EXPECT_NE(logs.find("File type for   .ABC.BHZ.00 set to -> DiskLoop (1 Mb)"),
              std::string::npos);
    EXPECT_NE(logs.find("File type for   .ABC.BHE.00 set to -> Segment (1 hour)"),
              std::string::npos);
}

TEST_F(RegistrationTest, DiskLoopOfLowerCaseCodesIsTheOneTheChannelUses) {
    const struct {
        const char* station;
        const char* chan;
        const char* file;
    } cases[] = {{"ABC", "bhz", "bhz"}, {"abc", "BHZ", "BHZ"}, {"Abc", "bHz", "BHZ"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.station) + "/" + c.chan + "/" + c.file);
        std::filesystem::remove_all(rig_.dataDir());
        Load(std::string("[SYSTEM]\r\nGROUPS=1\r\n[GROUP1]\r\nSTATION=") + c.station +
             "\r\nLCODE=00\r\nCHAN=" + c.chan + "\r\nSERVER=h\r\nSRV_TYPE=seed\r\nFILE=" + c.file +
             "\r\nSIZEMB=1\r\n");
        ASSERT_EQ(RegisterServers(rig_.engine(), -1, kNow), 1);
        CreateServedDiskLoops(rig_.engine());
        ChooseFileTypes(rig_.engine());
        const ChannelRecord& channel =
            rig_.groups().Channel(rig_.groups().FindChannel("ABC", "00", "BHZ"));
        EXPECT_EQ(channel.path, rig_.dataDir() + "/ABC/ABC_BHZ_00.DAT");
        EXPECT_EQ(channel.isDiskLoop, 1);
    }
}

} // namespace
} // namespace kel
