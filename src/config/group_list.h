// The configured groups (one station seen through one server) with their accepted
// channels, and the channel lookup by (station, location code, channel code).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/server_kind.h"

namespace kel {

// Samples one channel buffer holds.
inline constexpr int kChannelBufferSamples = 16384;

struct ChannelRecord {
    double sps = 0;
    double spsDb = 0;
    std::string code;
    std::string token;
    double lastBegin = 0;
    std::string path;
    int32_t isDiskLoop = 0;
    double writtenStart = 0;
    double writtenDuration = 0;
    double bufStart = 0;
    double bufDuration = 0;
    int32_t bufCount = 0;
    float buffer[kChannelBufferSamples] = {};
    int32_t row = 0;
    int32_t flashTimeout = 0;
    int32_t savedFlashTimeout = 0;
    double calib = 0;
    double calper = 0;
    int64_t startOffset = -1;
};

struct GroupEntry {
    int64_t diskLoopBytes = 0;
    std::string station;
    // Owned, so that the 64 KiB records keep their address while the list grows.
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

// Position of a channel in a GroupList; found() is false when the lookup failed.
struct ChannelRef {
    int group = -1;
    int channel = -1;
    bool found() const { return group >= 0; }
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

    // Removes every group. Returns nothing.
    void Clear();

    // Returns the first channel in list order whose group's station equals station and
    // whose code equals channel, both ignoring case, and whose group's lcode equals lcode
    // exactly; not found() when none does.
    ChannelRef FindChannel(std::string_view station, std::string_view lcode,
                           std::string_view channel) const;

    // As FindChannel, and the group's network must equal network ignoring case or be
    // exactly "??" (any network).
    ChannelRef FindChannel(std::string_view station, std::string_view lcode,
                           std::string_view channel, std::string_view network) const;

private:
    // The lookup key of a text: its first 8 bytes (letters folded to upper case where case
    // does not count) and its length. Equal keys mean equal texts unless a text is longer.
    struct TextKey {
        uint64_t bytes = 0;
        size_t length = 0;
        bool operator==(const TextKey&) const = default;
    };
    struct ChannelKey {
        TextKey station;
        TextKey lcode;
        TextKey channel;
        bool operator==(const ChannelKey&) const = default;
    };
    struct IndexEntry {
        ChannelKey key;
        TextKey network;
        bool anyNetwork;
        // A text of more than 8 bytes: the key alone does not decide.
        bool longText;
        int32_t group;
        int32_t channel;
        // Next entry with the same key, in list order; -1 at the end.
        int32_t next;
    };

    static TextKey MakeKey(std::string_view text, bool fold);
    static ChannelKey MakeKey(std::string_view station, std::string_view lcode,
                              std::string_view channel);
    static size_t Hash(const ChannelKey& key);
    // Returns the slot that holds the chain of key, or the empty slot where it would go.
    size_t SlotOf(const ChannelKey& key) const;
    // Links entry number index into its chain, keeping list order.
    void Link(int32_t index);
    // Returns the first match; a null network matches every group's network.
    ChannelRef Find(std::string_view station, std::string_view lcode, std::string_view channel,
                    const std::string_view* network) const;

    std::vector<std::unique_ptr<GroupEntry>> groups_;
    std::vector<IndexEntry> entries_;
    // Open addressing by key hash; each used slot holds the first entry of one key's chain.
    std::vector<int32_t> slots_;
    size_t chains_ = 0;
};

} // namespace kel
