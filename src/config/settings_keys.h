// Every section and key of the settings files that the logger reads or writes, named
// once: the code takes its sections and keys from these entries, and the settings
// reference (docs/settings.md) is checked against the list.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace kel {

// One key as the reference names it: section "SYSTEM", "DATABASE", ... or "GROUPn" for
// every numbered group section; key as written, "<channel>" for the per-channel key named
// by a channel code, "FILE_<item>" for a key built from a prefix and a channel code.
struct SettingsKey {
    std::string_view section;
    std::string_view key;
};

namespace settings_key {

inline constexpr SettingsKey kDatabaseOdbc{"DATABASE", "ODBC"};
inline constexpr SettingsKey kDatabaseUser{"DATABASE", "USER"};
inline constexpr SettingsKey kDatabasePassword{"DATABASE", "PASSWORD"};
inline constexpr SettingsKey kDatabaseUseTend{"DATABASE", "USE_TEND"};
inline constexpr SettingsKey kDatabaseAlterFoff{"DATABASE", "ALTER_FOFF"};
inline constexpr SettingsKey kDataDir{"DATA", "DIR"};
inline constexpr SettingsKey kLogDir{"LOG", "DIR"};
inline constexpr SettingsKey kLogLevel{"LOG", "LEVEL"};

inline constexpr SettingsKey kSystemServer{"SYSTEM", "SERVER"};
inline constexpr SettingsKey kSystemSrvType{"SYSTEM", "SRV_TYPE"};
inline constexpr SettingsKey kSystemMode{"SYSTEM", "MODE"};
inline constexpr SettingsKey kSystemScreen{"SYSTEM", "SCREEN"};
inline constexpr SettingsKey kSystemPort{"SYSTEM", "PORT"};
inline constexpr SettingsKey kSystemFlash{"SYSTEM", "FLASH"};
inline constexpr SettingsKey kSystemTimeout{"SYSTEM", "TIMEOUT"};
inline constexpr SettingsKey kSystemSizeMb{"SYSTEM", "SIZEMB"};
inline constexpr SettingsKey kSystemReconnect{"SYSTEM", "RECONNECT"};
inline constexpr SettingsKey kSystemGroups{"SYSTEM", "GROUPS"};
inline constexpr SettingsKey kSystemTbegin{"SYSTEM", "TBEGIN"};
inline constexpr SettingsKey kSystemStatus{"SYSTEM", "STATUS"};
inline constexpr SettingsKey kSystemFdsnMaxSamples{"SYSTEM", "FDSN_MAX_SAMPLES"};
inline constexpr SettingsKey kSystemFdsnMaxSpan{"SYSTEM", "FDSN_MAX_SPAN"};
inline constexpr SettingsKey kSystemMonitor{"SYSTEM", "MONITOR"};
inline constexpr SettingsKey kSystemWinPosition{"SYSTEM", "WINPOSITION"};
inline constexpr SettingsKey kListBoxHeaderSizes{"LISTBOXHEADER", "HDRSIZE"};

// The keys of a group section; the section itself is GroupSection(n).
inline constexpr SettingsKey kGroupStation{"GROUPn", "STATION"};
inline constexpr SettingsKey kGroupChan{"GROUPn", "CHAN"};
inline constexpr SettingsKey kGroupLcode{"GROUPn", "LCODE"};
inline constexpr SettingsKey kGroupNetwork{"GROUPn", "NETWORK"};
inline constexpr SettingsKey kGroupServer{"GROUPn", "SERVER"};
inline constexpr SettingsKey kGroupSrvType{"GROUPn", "SRV_TYPE"};
inline constexpr SettingsKey kGroupPort{"GROUPn", "PORT"};
inline constexpr SettingsKey kGroupTimeout{"GROUPn", "TIMEOUT"};
inline constexpr SettingsKey kGroupSizeMb{"GROUPn", "SIZEMB"};
inline constexpr SettingsKey kGroupFlash{"GROUPn", "FLASH"};
inline constexpr SettingsKey kGroupTimeShift{"GROUPn", "TIME_SHIFT"};
inline constexpr SettingsKey kGroupChanType{"GROUPn", "CHAN_TYPE"};
inline constexpr SettingsKey kGroupSeedLink{"GROUPn", "SEEDLINK"};
inline constexpr SettingsKey kGroupFile{"GROUPn", "FILE"};
// The file type of one channel: the key is ChannelFileKey(channel).
inline constexpr SettingsKey kGroupChannelFile{"GROUPn", "FILE_<item>"};
// The resume time of one channel: the key is the channel code itself.
inline constexpr SettingsKey kGroupResumeTime{"GROUPn", "<channel>"};

} // namespace settings_key

// Returns every entry above, for the check of the settings reference.
std::span<const SettingsKey> AllSettingsKeys();

// Returns the name of group section n: "GROUP<n>".
std::string GroupSection(int n);

// Returns the key of the file type of channel: "FILE_<channel>".
std::string ChannelFileKey(std::string_view channel);

} // namespace kel
