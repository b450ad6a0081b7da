#include "config/settings_keys.h"

#include <gtest/gtest.h>

namespace kel {
namespace {

// The names built at run time are the ones the settings files have always used.
TEST(SettingsKeys, GroupSectionsAndChannelFileKeysKeepTheirSpelling) {
    EXPECT_EQ(GroupSection(1), "GROUP1");
    EXPECT_EQ(GroupSection(12), "GROUP12");
    EXPECT_EQ(ChannelFileKey("BHZ"), "FILE_BHZ");
    EXPECT_EQ(ChannelFileKey(""), "FILE_");
}

} // namespace
} // namespace kel
