// Channel selection: which configured channels become ChannelRecords of which group,
// with the database's rates, the command-line overrides and the stored resume times.
#include "config/channel_selection.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "util/text.h"

namespace kel {
namespace {

// What the test database knows: "STA.CHAN.LC" -> rate.
const std::map<std::string, double> kSitechan = {
    {"ABC.BHZ.00", 20},  {"ABC.BHN.00", 20},  {"ABC.BHE.00", 20},
    {"ABC.BHZ.??", 40},  {"ABC.BHN.??", 40},  {"ABC.BHZ.10", 20},
    {"ABC.BHZ00.??", 1}, {"DEF.HHZ.??", 100}, {"ABC.LONGCH.??", 1}};

// Stands in for the database query that LoadGroups is given. A rate of 0 means the channel is
// unknown. The comparison is exact, so "abc" and "bhz" from a settings file are found only if they
// were turned to upper case before.
double Lookup(std::string_view station, std::string_view channel, std::string_view lcode) {
    const auto it = kSitechan.find(std::string(station) + "." + std::string(channel) + "." +
                                   std::string(lcode));
    return it == kSitechan.end() ? 0 : it->second;
}

// The groups as "n:STA/LC[CODE(token)@rate,...]" joined by blanks.
std::string Describe(const GroupList& groups) {
    // Turns the whole list into one line, so a case can compare group numbers, location codes,
    // channel order and rates at once. The token appears only where it differs from the code, as
    // in "BHZ(BHZ00)@20".
    std::string out;
    for (int g = 0; g < groups.count(); ++g) {
        const GroupEntry& group = groups[g];
        if (!out.empty())
            out += " ";
        out +=
            FormatText("%d:%s/%s[", group.groupNumber, group.station.c_str(), group.lcode.c_str());
        for (size_t k = 0; k < group.channels.size(); ++k) {
            const ChannelRecord& c = *group.channels[k];
            out += FormatText("%s%s", k ? "," : "", c.code.c_str());
            if (c.token != c.code)
                out += "(" + c.token + ")";
            out += FormatText("@%g", c.sps);
        }
        out += "]";
    }
    return out;
}

// Runs settings text through the real path: file, CSettings, then LoadGroups with the lookup
// above. The log and the group list belong to the fixture and last through repeated Load calls in
// one test.
class ChannelSelectionTest : public ::testing::Test {
protected:
    // Loads the groups of a settings file made of sections, with extra command-line words.
    int Load(const std::string& sections, std::vector<std::string> words = {}) {
        const std::string ini = dir_.File("KEL_Harvo.ini");
        test::WriteFile(ini, sections);
        // The first word takes the place of the program path; the settings words follow it.
        std::vector<std::string> args{"kel_harvo"};
        args.insert(args.end(), words.begin(), words.end());
        // The function passed here finds nothing for any name, so no value from the machine
        // running the test can enter through it.
        settings_ = std::make_unique<CSettings>(
            args, [](const char*) -> std::optional<std::string> { return std::nullopt; });
        settings_->SetIniFile(ini);
        const SystemSettings system = settings_->LoadSystemSettings();
        // Group numbers start at 1, and each group is read into the settings before LoadGroups
        // builds the records from them.
        for (int n = 1; n <= system.groups; ++n)
            settings_->LoadGroup(n);
        return LoadGroups(*settings_, groups_, Lookup);
    }

    // The last message that begins with prefix.
    std::string LastLogged(std::string_view prefix) const {
        // Keeps the last match, not the first, so a test that loads several times in a loop
        // compares the line of its newest run.
        std::string last;
        for (const std::string& m : log_.Messages())
            if (m.starts_with(prefix))
                last = m;
        return last;
    }

    test::LogCapture log_;
    test::TempDir dir_;
    std::unique_ptr<CSettings> settings_;
    GroupList groups_;
};

TEST_F(ChannelSelectionTest, ChannelListsBecomeTheChannelsTheDatabaseKnows) {
    const struct {
        const char* sections;
        const char* groups;
        int requested;
    } cases[] = {
        {"[GROUP1]\nSTATION=abc\nLCODE=00\nCHAN=bhz, bhn; bhe\n", "1:ABC/00[BHZ@20,BHN@20,BHE@20]",
         3},
        {"[GROUP1]\nSTATION=ABC\nLCODE=00\nCHAN=BHZ,,BHN\n", "1:ABC/00[BHZ@20,BHN@20]", 3},
        {"[GROUP1]\nSTATION=ABC\nLCODE=00\nCHAN=B HZ\n", "1:ABC/00[BHZ@20]", 1},
        // isi: the characters after the third are the location code.
        {"[GROUP1]\nSTATION=ABC\nSERVER=h\nSRV_TYPE=isi\nLCODE=??\nCHAN=BHZ00,BHN00\n",
         "1:ABC/00[BHZ(BHZ00)@20,BHN(BHN00)@20]", 2},
        {"[GROUP1]\nSTATION=ABC\nSERVER=h\nSRV_TYPE=isi\nCHAN=BHZ00,BHZ10\n",
         "1:ABC/10[BHZ(BHZ00)@20]", 2},
        // Other types look the whole item up.
        {"[GROUP1]\nSTATION=ABC\nSERVER=h\nSRV_TYPE=seed\nCHAN=BHZ00\n", "1:ABC/??[BHZ00@1]", 1},
        // A group without a station is skipped; the next keeps its number.
        {"[GROUP1]\nCHAN=BHZ\n[GROUP2]\nSTATION=ABC\nCHAN=BHZ\n", "2:ABC/??[BHZ@40]", 1},
        // A list with no known channel drops its group; an empty list keeps it.
        {"[GROUP1]\nSTATION=XYZ\nCHAN=BHZ\n[GROUP2]\nSTATION=DEF\n[GROUP3]\nSTATION=DEF\n"
         "CHAN=HHZ\n",
         "2:DEF/??[] 3:DEF/??[HHZ@100]", 2},
        // A channel listed twice for one station and location code is added once.
        {"[GROUP1]\nSTATION=ABC\nCHAN=BHZ,BHZ\n[GROUP2]\nSTATION=ABC\nCHAN=BHZ,BHN\n",
         "1:ABC/??[BHZ@40] 2:ABC/??[BHN@40]", 4},
        // Items that do not fit a channel slot are refused.
        {"[GROUP1]\nSTATION=ABC\nCHAN=BHZ,LONGCHAN\n", "1:ABC/??[BHZ@40]", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sections);
        // The list outlives a case, so each case starts from an empty one.
        groups_.Clear();
        // GROUPS is 3 for every case, so the numbers without a section act as groups without a
        // station and are skipped.
        EXPECT_EQ(Load(std::string("[SYSTEM]\nGROUPS=3\n") + c.sections), 1);
        EXPECT_EQ(Describe(groups_), c.groups);
        EXPECT_EQ(LastLogged("Number of requested channels: "),
                  FormatText("Number of requested channels: %d", c.requested));
    }
}

TEST_F(ChannelSelectionTest, UnknownAndEmptyItemsAreLoggedAndCounted) {
    // Four items are requested: BHZ, an empty one, XHZ and BHN. Two are known at location code 00,
    // and the empty item gets its own message with nothing after "Ch=".
    Load("[SYSTEM]\nGROUPS=1\n[GROUP1]\nSTATION=ABC\nLCODE=00\nCHAN=BHZ,,XHZ,BHN\n");
    EXPECT_TRUE(log_.Logged("Not found in DB. Sta=ABC, Ch=, LC=00"));
    EXPECT_TRUE(log_.Logged("Not found in DB. Sta=ABC, Ch=XHZ, LC=00"));
    EXPECT_TRUE(log_.Logged("Load Sta=ABC, Ch=BHZ, LC=00"));
    EXPECT_TRUE(log_.Logged("Number of requested channels: 4"));
    EXPECT_TRUE(log_.Logged("Number of accepted channels: 2"));
}

// The hours follow from four bytes a sample, counted for each channel by itself: 1048576 / (20 *
// 4) = 13107 s, or 3.6 h. With 1000 MB at 100 sps it is 2621440 s, or 30.3 days. Channels with the
// same rate share the line.
TEST_F(ChannelSelectionTest, EachGroupSaysWhatItsSizeLimitHoldsAtItsRates) {
    Load("[SYSTEM]\nGROUPS=3\nSIZEMB=1\n"
         "[GROUP1]\nSTATION=ABC\nLCODE=00\nCHAN=BHZ,BHN\n"
         "[GROUP2]\nSTATION=DEF\nCHAN=HHZ\nSIZEMB=1000\n"
         "[GROUP3]\nSTATION=ABC\nCHAN=BHZ00\nSIZEMB=-1\n");
    std::vector<std::string> lines;
    for (const std::string& m : log_.Messages())
        if (m.find(": SIZEMB=") != std::string::npos)
            lines.push_back(m);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Group 1: SIZEMB=1 holds 3.6 h of ABC.BHZ.00, ABC.BHN.00 at 20 sps",
                         "Group 2: SIZEMB=1000 holds 30.3 days of DEF.HHZ at 100 sps"}));
}

TEST_F(ChannelSelectionTest, NoGroupsBuildsNothing) {
    // The section is there but GROUPS=0 keeps it from being used, and LoadGroups returns 0 where
    // the other tests expect 1.
    EXPECT_EQ(Load("[SYSTEM]\nGROUPS=0\n[GROUP1]\nSTATION=ABC\nCHAN=BHZ\n"), 0);
    EXPECT_EQ(groups_.count(), 0);
}

TEST_F(ChannelSelectionTest, GroupValuesOverridesAndResumeTimes) {
    // A key named after a channel holds its stored resume time: BHZ has one, BHN does not and
    // starts at 0. Server, type and size are given once in SYSTEM and reach the groups from there.
    const std::string sections = "[SYSTEM]\nGROUPS=2\nSERVER=host\nSRV_TYPE=seed\nSIZEMB=3000\n"
                                 "[GROUP1]\nSTATION=ABC\nLCODE=00\nNETWORK=XX\nCHAN=BHZ,BHN\n"
                                 "FLASH=0\nTIME_SHIFT=-5\nBHZ=1501160709\n"
                                 "[GROUP2]\nSTATION=DEF\nCHAN=HHZ\nFLASH=30\n";
    // FLASH on the command line replaces the value of both groups, even the 0 of the first. FOFF
    // sets the start offset: -1 without it, 0 for "max", otherwise the number given.
    const struct {
        std::vector<std::string> words;
        int flash1;
        int flash2;
        int64_t startOffset;
    } cases[] = {
        {{}, 0, 30, -1},
        {{"FLASH=15"}, 15, 15, -1},
        {{"FOFF=max"}, 0, 30, 0},
        {{"FOFF=1048576"}, 0, 30, 1048576},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words.empty() ? "" : c.words[0]);
        groups_.Clear();
        ASSERT_EQ(Load(sections, c.words), 1);
        ASSERT_EQ(groups_.count(), 2);
        const GroupEntry& abc = groups_[0];
        // The product is 3145728000, past the signed 32-bit range, so it has to be computed and
        // stored in 64 bits.
        EXPECT_EQ(abc.diskLoopBytes, int64_t{3000} * 1048576);
        EXPECT_EQ(abc.server, "host");
        EXPECT_EQ(abc.srvType, "seed");
        // The settings text gives no port and no reset time, so 18000 and the 60 minutes below are
        // defaults.
        EXPECT_EQ(abc.port, 18000);
        EXPECT_EQ(abc.network, "XX");
        EXPECT_EQ(abc.timeShift, -5);
        EXPECT_EQ(abc.writtenResetMinutes, 60);
        for (const auto& channel : abc.channels) {
            EXPECT_EQ(channel->flashTimeout, c.flash1);
            EXPECT_EQ(channel->savedFlashTimeout, c.flash1);
            EXPECT_EQ(channel->startOffset, c.startOffset);
            EXPECT_EQ(channel->spsDb, 20);
        }
        EXPECT_EQ(groups_[1].channels[0]->flashTimeout, c.flash2);
        EXPECT_EQ(abc.channels[0]->lastBegin, 1501160709);
        EXPECT_EQ(abc.channels[1]->lastBegin, 0);
    }
    // Names are written as network, station, channel and location code. The second group has no
    // network and no location code, which leaves the dots at both ends in ".DEF.HHZ.".
    EXPECT_TRUE(log_.Logged("Start time for XX.ABC.BHZ.00 set to -> 1501160709"));
    EXPECT_TRUE(log_.Logged("Start time for XX.ABC.BHN.00 set to -> 0"));
    EXPECT_TRUE(log_.Logged("Start time for .DEF.HHZ. set to -> 0"));
}

} // namespace
} // namespace kel
