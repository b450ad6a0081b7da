// The lookup of channels by (station, location code, channel code) over groups of one
// GroupList: over all of them for the list itself, over a server's own for its worker,
// so that a worker never finds a channel another server's group holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace kel {

class GroupList;

// Returns the location code as channels are matched by it: "??" (none) for "--", the way
// SeedLink users write the empty code, else lcode.
std::string_view MatchedLcode(std::string_view lcode);

// Position of a channel in a GroupList; found() is false when the lookup failed.
struct ChannelRef {
    int group = -1;
    int channel = -1;
    bool found() const { return group >= 0; }
};

class ChannelIndex {
public:
    // An empty index over channels of groups; groups must outlive it.
    explicit ChannelIndex(const GroupList& groups);

    // Adds channel number channel of group number group (positions in the list; the
    // group's station, location code and network and the channel's code are fixed once
    // added).
    void Add(int group, int channel);
    // Adds every channel group number group holds now.
    void AddGroup(int group);
    // Removes every entry.
    void Clear();

    // Returns the indexed channel first in list order whose group's station equals
    // station and whose code equals channel, both ignoring case, and whose group's lcode
    // equals lcode exactly once both are taken through MatchedLcode; not found() when none
    // does.
    ChannelRef Find(std::string_view station, std::string_view lcode,
                    std::string_view channel) const;
    // As Find, and the group's network must equal network ignoring case or be exactly
    // "??" (any network).
    ChannelRef Find(std::string_view station, std::string_view lcode, std::string_view channel,
                    std::string_view network) const;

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
    ChannelRef Lookup(std::string_view station, std::string_view lcode, std::string_view channel,
                      const std::string_view* network) const;

    const GroupList& groups_;
    std::vector<IndexEntry> entries_;
    // Open addressing by key hash; each used slot holds the first entry of one key's chain.
    std::vector<int32_t> slots_;
    size_t chains_ = 0;
};

} // namespace kel
