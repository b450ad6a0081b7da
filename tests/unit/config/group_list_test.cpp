/*
 * Checks how a GroupList finds a channel by station, location code, channel code and, if given,
 * network. The tests fill an empty list through AddGroup and then call FindChannel, which answers
 * with the indexes of the group and of the channel within it, or -1 for both. Station, channel and
 * network ignore case, while location codes do not. Where several groups fit, the earliest in the
 * list wins. The last test covers the records themselves: stable addresses, defaults, a wrong
 * group index and clearing.
 */
#include "config/group_list.h"

#include <gtest/gtest.h>

#include <string>

#include "support/group_setup.h"

namespace kel {
namespace {

using test::AddGroup;

class GroupListTest : public testing::Test {
protected:
    GroupList groups_;
};

// Three groups share the station and differ in location code alone, so a lookup that ignored or
// merged the codes would return the wrong index.
TEST_F(GroupListTest, FindsByStationLocationAndChannel) {
    AddGroup(groups_, "ABC", "00", "XX", {"BHZ", "BHN"});
    AddGroup(groups_, "ABC", "", "XX", {"BHZ"});
    AddGroup(groups_, "ABC", "??", "XX", {"BHZ"});
    AddGroup(groups_, "DEF", "10", "??", {"HHZ"});
    struct Case {
        const char* station;
        const char* lcode;
        const char* channel;
        int group;
        int channel_index;
    };
    // The later rows guard the borders between the fields: "DE" with "F10" has the same letters in
    // a row as "DEF" with "10" but must not match, and "HH" must not match as the beginning of
    // "HHZ".
    const Case cases[] = {
        {"ABC", "00", "BHN", 0, 1},   {"abc", "00", "bhn", 0, 1}, // station and channel ignore case
        {"ABC", "", "BHZ", 1, 0},   // an empty location code matches only an empty one
        {"ABC", "??", "BHZ", 2, 0}, // and "??" only "??"
        {"ABC", "01", "BHZ", -1, -1}, {"DEF", "10", "HHZ", 3, 0}, {"DEF", "10", "HH", -1, -1},
        {"DE", "F10", "HHZ", -1, -1}, {"ABCD", "", "", -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.station << "/" << c.lcode << "/" << c.channel);
        const ChannelRef ref = groups_.FindChannel(c.station, c.lcode, c.channel);
        EXPECT_EQ(ref.group, c.group);
        EXPECT_EQ(ref.channel, c.channel_index);
        EXPECT_EQ(ref.found(), c.group >= 0);
    }
}

// Texts beyond eight characters share the first part of their lookup key.
TEST_F(GroupListTest, LongTextsAreComparedWhole) {
    // The stations differ in their twelfth character and the channel codes are equal, so comparing
    // just the first eight characters would return group 0 for both.
    AddGroup(groups_, "LONGSTATION1", "00", "NETWORKCODE1", {"CHANNELCODE1"});
    AddGroup(groups_, "LONGSTATION2", "00", "NETWORKCODE2", {"CHANNELCODE1"});
    EXPECT_EQ(groups_.FindChannel("longstation2", "00", "channelcode1").group, 1);
    EXPECT_EQ(groups_.FindChannel("LONGSTATION1", "00", "CHANNELCODE1", "networkcode1").group, 0);
    EXPECT_FALSE(groups_.FindChannel("LONGSTATION1", "00", "CHANNELCODE1", "NETWORKCODE2").found());
    EXPECT_FALSE(groups_.FindChannel("LONGSTATION3", "00", "CHANNELCODE1").found());
    // A shortened station is no match either, although its first eight characters agree.
    EXPECT_FALSE(groups_.FindChannel("LONGSTATIO", "00", "CHANNELCODE1").found());
}

TEST_F(GroupListTest, LocationCodeCaseCounts) {
    AddGroup(groups_, "ABC", "aa", "XX", {"BHZ"});
    EXPECT_TRUE(groups_.FindChannel("ABC", "aa", "BHZ").found());
    EXPECT_FALSE(groups_.FindChannel("ABC", "AA", "BHZ").found());
}

// SeedLink users write the empty location code "--": it matches the "??" of a record
// without one, and "--" itself.
TEST_F(GroupListTest, DashesAreTheEmptyLocationCode) {
    AddGroup(groups_, "ABC", "--", "XX", {"BHZ"});
    AddGroup(groups_, "DEF", "??", "XX", {"BHZ"});
    AddGroup(groups_, "LONGSTATION1", "--", "XX", {"BHZ"});
    struct Case {
        const char* station;
        const char* lcode;
        int group;
    };
    const Case cases[] = {
        {"ABC", "??", 0}, {"ABC", "--", 0}, {"abc", "??", 0},          {"ABC", "00", -1},
        {"ABC", "-", -1}, {"DEF", "--", 1}, {"LONGSTATION1", "??", 2}, {"LONGSTATION1", "00", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.station << "/" << c.lcode);
        EXPECT_EQ(groups_.FindChannel(c.station, c.lcode, "BHZ").group, c.group);
        // Repeated with a network because that condition must not change how the location codes
        // are compared.
        EXPECT_EQ(groups_.FindChannel(c.station, c.lcode, "BHZ", "XX").group, c.group);
    }
}

TEST_F(GroupListTest, NetworkRuleWithWildcard) {
    AddGroup(groups_, "ABC", "00", "XX", {"BHZ"});
    AddGroup(groups_, "DEF", "00", "??", {"BHZ"});
    EXPECT_TRUE(groups_.FindChannel("ABC", "00", "BHZ", "xx").found());
    EXPECT_FALSE(groups_.FindChannel("ABC", "00", "BHZ", "YY").found());
    EXPECT_TRUE(groups_.FindChannel("ABC", "00", "BHZ").found()) << "no network condition";
    EXPECT_TRUE(groups_.FindChannel("DEF", "00", "BHZ", "YY").found());
    EXPECT_TRUE(groups_.FindChannel("DEF", "00", "BHZ", "").found());
}

TEST_F(GroupListTest, FirstGroupInListOrderWins) {
    AddGroup(groups_, "ABC", "00", "YY", {"BHZ"});
    AddGroup(groups_, "ABC", "00", "??", {"BHN", "BHZ"});
    AddGroup(groups_, "ABC", "00", "XX", {"BHZ"});
    // A channel added later to an earlier group still comes first.
    groups_.AddChannel(0, "BHN");
    // Group 0 fails on its network, then the wildcard group 1 is taken before group 2, whose
    // network fits exactly: list order counts, not the closer match.
    EXPECT_EQ(groups_.FindChannel("ABC", "00", "BHZ", "XX").group, 1);
    EXPECT_EQ(groups_.FindChannel("ABC", "00", "BHZ", "YY").group, 0);
    // BHN was first known at group 1, place 0. The later addition to group 0 takes over, at place
    // 1 behind BHZ.
    const ChannelRef bhn = groups_.FindChannel("ABC", "00", "BHN");
    EXPECT_EQ(bhn.group, 0);
    EXPECT_EQ(bhn.channel, 1);
    EXPECT_EQ(groups_.Channel(bhn).code, "BHN");
}

// With 300 channels, stations written in the other case and location codes that alternate between
// groups, a mix-up of entries in the lookup would show as a wrong index.
TEST_F(GroupListTest, ManyChannelsEachFoundAtTheirPlace) {
    for (int g = 0; g < 100; ++g) {
        const std::string station = "S" + std::to_string(g);
        AddGroup(groups_, station.c_str(), g % 2 ? "00" : "??", "XX", {"BHZ", "BHN", "BHE"});
    }
    for (int g = 0; g < 100; ++g) {
        const std::string station = "s" + std::to_string(g);
        for (const int c : {0, 1, 2}) {
            const char* code = c == 0 ? "bhz" : c == 1 ? "bhn" : "bhe";
            const ChannelRef ref = groups_.FindChannel(station, g % 2 ? "00" : "??", code, "XX");
            // An assertion, so the first wrong place ends the test and does not repeat for the
            // rest.
            ASSERT_EQ(ref.group, g);
            ASSERT_EQ(ref.channel, c);
        }
    }
}

TEST_F(GroupListTest, RecordsKeepTheirAddressAndDefaults) {
    const int index = AddGroup(groups_, "ABC", "00", "XX", {"BHZ"});
    // Code that holds a pointer to a record relies on it staying valid while channels are added.
    // The vector holds smart pointers, so it may move its elements during the 50 additions without
    // moving the records.
    ChannelRecord* first = groups_[index].channels[0].get();
    for (int i = 0; i < 50; ++i) {
        groups_.AddChannel(index, "C" + std::to_string(i));
    }
    EXPECT_EQ(groups_[index].channels[0].get(), first);
    EXPECT_EQ(first->startOffset, -1);
    EXPECT_EQ(groups_[index].writtenResetMinutes, 60);
    // The list has one group, so index 5 is out of range; the answer is a null pointer and nothing
    // is added.
    EXPECT_EQ(groups_.AddChannel(5, "BHZ"), nullptr);
    // Clearing must empty the lookup along with the list, or an old key would lead to a group that
    // is gone.
    groups_.Clear();
    EXPECT_EQ(groups_.count(), 0);
    EXPECT_FALSE(groups_.FindChannel("ABC", "00", "BHZ").found());
}

} // namespace
} // namespace kel
