// The configured groups (one station seen through one server) with their accepted
// channels, and the channel lookup by (station, location code, channel code).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/channel_index.h"
#include "config/server_kind.h"

namespace kel {

// A channel as the settings and the database give it, and the file it is written to; the
// running state is acquisition's, beside it, which starts from sps, flashTimeout,
// savedFlashTimeout, startOffset and lastBegin.
struct ChannelRecord {
    double sps = 0;
    double spsDb = 0;
    std::string code;
    std::string token;
    double lastBegin = 0;
    std::string path;
    int32_t isDiskLoop = 0;
    int32_t row = 0;
    int32_t flashTimeout = 0;
    int32_t savedFlashTimeout = 0;
    int64_t startOffset = -1;
};

struct GroupEntry {
    int64_t diskLoopBytes = 0;
    std::string station;
    // Owned, so that the records keep their address while the list grows.
    std::vector<std::unique_ptr<ChannelRecord>> channels;
    int32_t writtenResetMinutes = 60;
    std::string server;
    std::string srvType;
    // Parsed from srvType when the group is selected.
    ServerKind kind = ServerKind::kUnknown;
    std::string lcode;
    std::string network;
    int32_t port = 0;
    int32_t timeShift = 0;
    int32_t flash = 0;
    int32_t groupNumber = 0;
};

// The groups in configuration order. A group's station and location code and a channel's
// code are lookup keys: they are fixed once the group or channel has been added.
class GroupList {
public:
    GroupList();
    ~GroupList();
    GroupList(const GroupList&) = delete;
    GroupList& operator=(const GroupList&) = delete;

    // Appends group (any channels it holds are dropped; add them with AddChannel) and
    // returns its index.
    int AddGroup(GroupEntry group);

    // Appends a channel with the given code to group number index; returns the new
    // record for the caller to fill, or null when index is out of range.
    ChannelRecord* AddChannel(int index, std::string_view code);

    // Returns the number of groups.
    int count() const { return static_cast<int>(groups_.size()); }
    // Returns group index (0 <= index < count()).
    GroupEntry& operator[](int index) { return *groups_[static_cast<size_t>(index)]; }
    const GroupEntry& operator[](int index) const { return *groups_[static_cast<size_t>(index)]; }
    // Returns the channel that ref designates (ref must come from this list).
    ChannelRecord& Channel(ChannelRef ref) const;

    // Removes every group.
    void Clear();

    // Returns the first channel in list order whose group's station equals station and
    // whose code equals channel, both ignoring case, and whose group's lcode equals lcode
    // exactly once both are taken through MatchedLcode ("--" is "??"); not found() when
    // none does.
    ChannelRef FindChannel(std::string_view station, std::string_view lcode,
                           std::string_view channel) const;

    // As FindChannel, and the group's network must equal network ignoring case or be
    // exactly "??" (any network).
    ChannelRef FindChannel(std::string_view station, std::string_view lcode,
                           std::string_view channel, std::string_view network) const;

    // The index over every channel of the list.
    const ChannelIndex& index() const { return index_; }

private:
    std::vector<std::unique_ptr<GroupEntry>> groups_;
    ChannelIndex index_;
};

} // namespace kel
