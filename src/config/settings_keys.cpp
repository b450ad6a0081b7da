#include "config/settings_keys.h"

#include <array>

namespace kel {

namespace {

using namespace settings_key;

constexpr std::array kAll{
    kDatabaseOdbc,         kDatabaseUser,      kDatabasePassword, kDatabaseUseTend,
    kDatabaseAlterFoff,    kDataDir,           kLogDir,           kLogLevel,
    kSystemServer,         kSystemSrvType,     kSystemMode,       kSystemScreen,
    kSystemPort,           kSystemFlash,       kSystemTimeout,    kSystemSizeMb,
    kSystemReconnect,      kSystemGroups,      kSystemTbegin,     kSystemStatus,
    kSystemFdsnMaxSamples, kSystemFdsnMaxSpan, kSystemMonitor,    kSystemWinPosition,
    kListBoxHeaderSizes,   kGroupStation,      kGroupChan,        kGroupLcode,
    kGroupNetwork,         kGroupServer,       kGroupSrvType,     kGroupPort,
    kGroupTimeout,         kGroupSizeMb,       kGroupFlash,       kGroupTimeShift,
    kGroupChanType,        kGroupSeedLink,     kGroupFile,        kGroupChannelFile,
    kGroupResumeTime,
};

// The prefix of the FILE_<item> keys.
constexpr std::string_view kChannelFilePrefix = "FILE_";

} // namespace

std::span<const SettingsKey> AllSettingsKeys() {
    return kAll;
}

std::string GroupSection(int n) {
    return "GROUP" + std::to_string(n);
}

std::string ChannelFileKey(std::string_view channel) {
    return std::string(kChannelFilePrefix) + std::string(channel);
}

} // namespace kel
