#include "acquire/registration.h"

#include <string>

#include "acquire/channel_buffers.h"
#include "config/server_kind.h"
#include "config/settings_keys.h"
#include "platform/profile.h"
#include "store/data_files.h"
#include "util/file_descriptor.h"
#include "util/log.h"
#include "util/text.h"
#include "util/timefunc.h"

namespace kel {

namespace {

std::string Section(const GroupEntry& group) {
    return GroupSection(group.groupNumber);
}

// Returns the end (data time) of the newest FILELIST row of channel, or 0 without one.
double NewestRowEnd(Engine& engine, const GroupEntry& group, const ChannelRecord& channel) {
    BlockRecord block;
    block.station = group.station;
    block.channel = channel.code;
    block.lcode = group.lcode;
    std::lock_guard lock(engine.storageLock);
    const Lookup<LastSegment> newest = engine.store.GetLastSegment(block);
    if (newest.result == StoreResult::kDbError)
        return 0;
    return newest.row.begin + newest.row.duration - group.timeShift;
}

// Fills the channel slots of slot from group g and gives every channel the time from which
// it takes samples; slotNumber counts from 1 for the log lines.
void FillChannels(Engine& engine, StationSlot& slot, int g, int serverNumber, int slotNumber,
                  int tbegin, std::time_t now) {
    const GroupEntry& group = engine.groups[g];
    const CSettings& settings = engine.settings;
    const std::string section = Section(group);
    int used = 0;
    for (size_t k = 0; k < group.channels.size(); ++k) {
        const auto& channel = group.channels[k];
        if (used == kMaxChannelSlots) {
            LogWriteF("ERROR: [SRV#%02d-%02d]: more than %d channels for %s, %s not requested",
                      serverNumber, slotNumber, kMaxChannelSlots, group.station.c_str(),
                      channel->code.c_str());
            continue;
        }
        const long resume = GetProfileInt(settings.GetIniFile(), section, channel->code, 0);
        double start = RequestStart(tbegin, resume, now, group.timeShift);
        const bool resumes = tbegin == -1 && resume != 0;
        if (resumes) {
            // A row is committed before its resume time is written: after a crash between
            // the two, the newest row knows where the stored data end. One ahead of the
            // clock is not followed.
            const double rowEnd = NewestRowEnd(engine, group, *channel);
            if (rowEnd > start && rowEnd <= static_cast<double>(now) + kClockToleranceSeconds)
                start = rowEnd;
        }
        // Samples before the request are not taken. A LISS server takes no request and
        // sends what it has: there only what is stored already is left out.
        ChannelState& state = engine.states->At(g, static_cast<int>(k));
        if (ParseServerKind(group.srvType) != ServerKind::kLiss)
            state.acceptedEnd = start;
        else
            state.acceptedEnd = resumes ? start : 0;
        ChannelSlot& cs = slot.channels[used++];
        CopyField(cs.code, channel->code);
        cs.start = start;
        cs.end = -1;
        LogWriteF("[SRV#%02d-%02d]:Start time %-2.2s.%s.%s.%s -> %ld (%s)", serverNumber,
                  slotNumber, group.network.c_str(), group.station.c_str(), channel->code.c_str(),
                  group.lcode.c_str(), static_cast<long>(start), util_dttostr(start, 0).c_str());
    }
    slot.channelCount = used;
}

int FindServer(const ServerList& servers, const GroupEntry& group, int seedLinkVersion) {
    for (int i = 0; i < servers.count(); ++i) {
        const ServerRecord& s = servers[i].record;
        if (EqualsIgnoreCase(s.host, group.server) && EqualsIgnoreCase(s.srvType, group.srvType) &&
            s.port == group.port && s.seedLinkVersion == seedLinkVersion)
            return i;
    }
    return -1;
}

} // namespace

// The shift is subtracted in every case, absolute times included. With now 1000000 and a shift of
// 3600: resume 900000 gives 896400, no resume gives 996400, tbegin -600 gives 995800, tbegin 0
// gives 996400, and tbegin 950000 gives 946400.
double RequestStart(int tbegin, long resume, std::time_t now, int timeShift) {
    const double t = static_cast<double>(now);
    if (tbegin == -1)
        return (resume != 0 ? static_cast<double>(resume) : t) - timeShift;
    if (tbegin < -1)
        return t - timeShift + tbegin;
    if (tbegin == 0)
        return t - timeShift;
    return static_cast<double>(tbegin) - timeShift;
}

int RegisterServers(Engine& engine, int tbegin, std::time_t now) {
    ServerList& servers = engine.servers;
    for (int g = 0; g < engine.groups.count(); ++g) {
        const GroupEntry& group = engine.groups[g];
        const GroupSettings* values = engine.settings.Group(group.groupNumber);
        const int timeout = values != nullptr ? values->timeout : 0;
        const std::string chanType = GetProfileString(engine.settings.GetIniFile(), Section(group),
                                                      settings_key::kGroupChanType.key, "D", 4);

        // Only SeedLink servers have versions to choose from; 4 or else 3.
        const int seedLinkVersion =
            group.kind == ServerKind::kSeed &&
                    GetProfileInt(engine.settings.GetIniFile(), Section(group),
                                  settings_key::kGroupSeedLink.key, 3) == 4
                ? 4
                : 3;

        if (const int found = FindServer(servers, group, seedLinkVersion); found >= 0) {
            RegisteredServer& server = servers[found];
            ServerRecord& s = server.record;
            if (s.timeout.load() < timeout)
                s.timeout.store(timeout);
            const int k = s.stationCount;
            if (k == kMaxStationSlots) {
                LogWriteF("ERROR: [SRV#%02d]: more than %d stations, group %d (%s) not requested",
                          found + 1, kMaxStationSlots, group.groupNumber, group.station.c_str());
                continue;
            }
            StationSlot& slot = s.stations[k];
            if (!group.channels.empty()) {
                CopyField(slot.station, group.station);
                CopyField(slot.chanType, chanType);
                FillChannels(engine, slot, g, found + 1, k + 1, tbegin, now);
            }
            CopyField(slot.lcode, group.lcode);
            CopyField(slot.network, group.network);
            s.stationCount = k + 1;
            server.slotGroups.push_back(g);
            server.channels.AddGroup(g);
            continue;
        }

        if (group.server.empty()) {
            LogWrite("!!! Undefined server found !!! Thread wouldn't start");
            continue;
        }
        if (group.channels.empty())
            continue;
        RegisteredServer& server = servers.Add(engine.groups);
        ServerRecord& s = server.record;
        s.port = group.port;
        CopyField(s.host, group.server);
        CopyField(s.srvType, group.srvType);
        s.kind = group.kind;
        s.seedLinkVersion = seedLinkVersion;
        s.timeout.store(timeout);
        const int number = servers.count();
        LogWriteF("Register server [SRV#%02d]: %s (%s:%d:%d). Make request...", number, s.host,
                  s.srvType, s.port, timeout);
        if (seedLinkVersion == 4)
            LogWriteF("[SRV#%02d]: SeedLink 4 asked for", number);
        StationSlot& slot = s.stations[0];
        CopyField(slot.station, group.station);
        CopyField(slot.lcode, group.lcode);
        CopyField(slot.network, group.network);
        CopyField(slot.chanType, chanType);
        FillChannels(engine, slot, g, number, 1, tbegin, now);
        s.stationCount = 1;
        s.alive.store(1);
        server.slotGroups.push_back(g);
        server.channels.AddGroup(g);
    }
    return servers.count();
}

// Supplies the disk-loop creation with a test of whether a station is being served. Run before
// registration it would find no slots and report every station as unserved.
void CreateServedDiskLoops(Engine& engine) {
    const ServerList& servers = engine.servers;
    const ServedByServer servedBy = [&servers](std::string_view station, std::string_view lcode,
                                               std::span<const std::string> codes) {
        for (int i = 0; i < servers.count(); ++i) {
            const ServerRecord& s = servers[i].record;
            for (int k = 0; k < s.stationCount; ++k) {
                const StationSlot& slot = s.stations[k];
                // A mismatch moves on to the next slot, and so does a match without a wanted code,
                // since the same station may fill several slots. One common channel code is enough
                // to count as served.
                if (!EqualsIgnoreCase(slot.station, station) ||
                    !EqualsIgnoreCase(slot.lcode, lcode))
                    continue;
                for (int c = 0; c < slot.channelCount; ++c)
                    for (const std::string& code : codes)
                        if (EqualsIgnoreCase(slot.channels[c].code, code))
                            return true;
            }
        }
        return false;
    };
    // servedBy refers to the live server list, which must not change during this call.
    CreateDiskLoops(engine.settings, servedBy,
                    [&engine](std::string_view line) { Report(&engine.view, line); });
}

void ChooseFileTypes(Engine& engine) {
    for (int g = 0; g < engine.groups.count(); ++g) {
        const GroupEntry& group = engine.groups[g];
        const bool isi = group.kind == ServerKind::kIsi;
        for (const auto& channel : group.channels) {
            std::string candidate =
                GroupDiskLoopPath(engine.settings, group.groupNumber, channel->token);
            if (candidate.empty() && isi && channel->token != channel->code)
                candidate = GroupDiskLoopPath(engine.settings, group.groupNumber, channel->code);
            channel->path.clear();
            channel->isDiskLoop = 0;
            if (!candidate.empty() && OpenForWritingNoFollow(candidate)) {
                channel->path = candidate;
                channel->isDiskLoop = 1;
            }
            if (LogDebug()) {
                const std::string kind =
                    channel->isDiskLoop
                        ? FormatText("DiskLoop (%d Mb)",
                                     static_cast<int>(group.diskLoopBytes / 1048576))
                        : std::string("Segment (1 hour)");
                LogWriteF("File type for %-2.2s.%s.%s.%s set to -> %s", group.network.c_str(),
                          group.station.c_str(), channel->code.c_str(), group.lcode.c_str(),
                          kind.c_str());
            }
        }
    }
}

} // namespace kel
