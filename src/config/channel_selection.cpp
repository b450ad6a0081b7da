#include "config/channel_selection.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "config/command_line.h"
#include "config/settings_keys.h"
#include "platform/profile.h"
#include "util/log.h"
#include "util/text.h"

namespace kel {

namespace {

// The location code as the log lines show it: empty when the channel has none.
std::string_view ShownLcode(std::string_view lcode) {
    return lcode == "??" ? std::string_view() : lcode;
}

int FindCode(const GroupEntry& group, std::string_view code) {
    for (size_t i = 0; i < group.channels.size(); ++i)
        if (EqualsIgnoreCase(group.channels[i]->code, code))
            return static_cast<int>(i);
    return -1;
}

} // namespace

// The channels are taken out before the entry is moved, then created again through the list and
// overwritten with the prepared records. Pointers to the entry's own records are dead once this
// returns.
int AddGroup(GroupList& groups, GroupEntry&& entry) {
    std::vector<std::unique_ptr<ChannelRecord>> channels = std::move(entry.channels);
    const int index = groups.AddGroup(std::move(entry));
    for (const auto& channel : channels) {
        ChannelRecord* added = groups.AddChannel(index, channel->code);
        *added = *channel;
    }
    return index;
}

int AddChannel(const GroupList& groups, GroupEntry& entry, std::string_view code, double rate,
               std::string_view token) {
    // A match in an earlier group leaves entry unchanged, and the position returned counts inside
    // that other group. The network plays no part in the comparison.
    for (int g = 0; g < groups.count(); ++g) {
        const GroupEntry& group = groups[g];
        if (!EqualsIgnoreCase(group.station, entry.station) ||
            !EqualsIgnoreCase(group.lcode, entry.lcode))
            continue;
        if (const int found = FindCode(group, code); found >= 0)
            return found;
    }
    if (const int found = FindCode(entry, code); found >= 0)
        return found;
    auto record = std::make_unique<ChannelRecord>();
    record->code = std::string(code);
    record->token = std::string(token);
    record->sps = rate;
    record->spsDb = rate;
    record->flashTimeout = entry.flash;
    record->savedFlashTimeout = entry.flash;
    entry.channels.push_back(std::move(record));
    return static_cast<int>(entry.channels.size()) - 1;
}

// Each separator starts another item, so "BHZ,,BHN" counts three and an empty list counts one.
// Refused and unknown items are counted too.
int SelectChannels(const GroupList& groups, GroupEntry& entry, std::string_view list,
                   const SpsLookup& lookupSps, int& accepted) {
    int items = 0;
    size_t pos = 0;
    while (true) {
        const size_t end = list.find_first_of(",;", pos);
        const size_t stop = end == std::string_view::npos ? list.size() : end;
        std::string item;
        for (const char c : list.substr(pos, stop - pos))
            if (c != ' ' && c != '\t')
                item.push_back(c);
        ++items;
        // The token keeps the item as listed, without blanks, before an isi suffix is cut off.
        const std::string token = item;
        if (item.size() > kMaxChannelItem) {
            LogWriteF("ERROR: channel item (%s) of Sta=%s longer than %zu characters not used",
                      item.c_str(), entry.station.c_str(), kMaxChannelItem);
        } else {
            // For isi, "BHZ00" becomes channel "BHZ" with location code "00", while the token
            // stays "BHZ00". The code is stored in the entry, so it also holds for later items
            // without a suffix.
            if (entry.kind == ServerKind::kIsi && item.size() > 3) {
                entry.lcode = item.substr(3);
                item.resize(3);
            }
            // An empty item names no channel; it is reported like an unknown one.
            const double rate =
                item.empty() || !lookupSps ? 0.0 : lookupSps(entry.station, item, entry.lcode);
            // This covers both an unknown channel (0) and a failed lookup (-1); either way the
            // item is skipped and the loop goes on.
            if (rate <= 0) {
                LogWriteF("Not found in DB. Sta=%s, Ch=%s, LC=%s", entry.station.c_str(),
                          item.c_str(), entry.lcode.c_str());
            } else {
                // Counted before the duplicate check, so a channel that is already held still
                // raises accepted.
                ++accepted;
                if (LogDebug())
                    LogWriteF("Load Sta=%s, Ch=%s, LC=%s", entry.station.c_str(), item.c_str(),
                              entry.lcode.c_str());
                AddChannel(groups, entry, item, rate, token);
            }
        }
        if (end == std::string_view::npos)
            break;
        pos = end + 1;
    }
    return items;
}

namespace {

// "43.7 min", "2.0 h", "6.1 days": a span of seconds in the unit that reads best.
std::string SpanText(double seconds) {
    if (seconds < 120)
        return FormatText("%.0f s", seconds);
    if (seconds < 120 * 60)
        return FormatText("%.1f min", seconds / 60);
    if (seconds < 48 * 3600)
        return FormatText("%.1f h", seconds / 3600);
    return FormatText("%.1f days", seconds / 86400);
}

// Logs what the group's SIZEMB holds at its channels' rates, one line per rate, so that
// an operator sees at start-up how far back a channel's data will reach.
void LogSizeReach(const GroupEntry& group) {
    if (group.diskLoopBytes < 0)
        return;
    std::vector<std::pair<double, std::string>> byRate;
    for (const auto& channel : group.channels) {
        const std::string name = group.station + "." + channel->code +
                                 (ShownLcode(group.lcode).empty() ? "" : "." + group.lcode);
        auto same = std::find_if(byRate.begin(), byRate.end(),
                                 [&](const auto& entry) { return entry.first == channel->spsDb; });
        if (same == byRate.end())
            byRate.emplace_back(channel->spsDb, name);
        else
            same->second += ", " + name;
    }
    for (const auto& [rate, names] : byRate)
        LogWriteF("Group %d: SIZEMB=%lld holds %s of %s at %g sps", group.groupNumber,
                  static_cast<long long>(group.diskLoopBytes / 1048576),
                  SpanText(static_cast<double>(group.diskLoopBytes) / (4 * rate)).c_str(),
                  names.c_str(), rate);
}

} // namespace

int LoadGroups(const CSettings& settings, GroupList& groups, const SpsLookup& lookupSps) {
    const ChannelOptions options = ScanChannelOptions(settings.GetArgs());
    int accepted = 0;
    const int groupCount = settings.System().groups;
    if (groupCount == 0)
        return 0;

    int requested = 0;
    for (int n = 1; n <= groupCount; ++n) {
        const GroupSettings* values = settings.Group(n);
        if (values == nullptr || values->station.empty())
            continue;
        GroupEntry entry;
        entry.station = ToUpper(values->station);
        entry.groupNumber = n;
        entry.diskLoopBytes = int64_t{values->sizeMb} * 1048576;
        entry.flash = values->flash;
        if (options.flashTimeout != 0)
            entry.flash = options.flashTimeout;
        entry.timeShift = values->timeShift;
        entry.server = values->server;
        entry.srvType = values->srvType;
        entry.kind = ParseServerKind(entry.srvType);
        entry.port = values->port;
        entry.lcode = values->lcode;
        entry.network = values->network;
        if (!values->chan.empty()) {
            requested += SelectChannels(groups, entry, ToUpper(values->chan), lookupSps, accepted);
            // A list that yields no channel drops its group.
            if (entry.channels.empty())
                continue;
        }
        AddGroup(groups, std::move(entry));
    }
    LogWriteF("Number of requested channels: %d", requested);

    for (int g = 0; g < groups.count(); ++g) {
        GroupEntry& group = groups[g];
        const std::string section = GroupSection(group.groupNumber);
        for (const auto& channel : group.channels) {
            channel->startOffset = options.startOffset;
            const int resume = GetProfileInt(settings.GetIniFile(), section, channel->code, 0);
            channel->lastBegin = resume;
            LogWriteF("Start time for %-.2s.%s.%s.%s set to -> %ld", group.network.c_str(),
                      group.station.c_str(), channel->code.c_str(),
                      std::string(ShownLcode(group.lcode)).c_str(), static_cast<long>(resume));
        }
    }
    LogWriteF("Number of accepted channels: %d", accepted);
    for (int g = 0; g < groups.count(); ++g)
        LogSizeReach(groups[g]);
    return 1;
}

} // namespace kel
