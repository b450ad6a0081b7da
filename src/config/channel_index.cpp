#include "config/channel_index.h"

#include <algorithm>
#include <tuple>

#include "config/group_list.h"
#include "util/text.h"

namespace kel {

namespace {

constexpr int32_t kEmpty = -1;
constexpr size_t kFirstSlots = 64;

} // namespace

std::string_view MatchedLcode(std::string_view lcode) {
    return lcode == "--" ? std::string_view("??") : lcode;
}

ChannelIndex::ChannelIndex(const GroupList& groups)
    : groups_(groups), slots_(kFirstSlots, kEmpty) {}

// The first character goes into the lowest byte: "BHZ" gives bytes 0x5A4842 and length 3. Only a
// to z are folded, so the key does not depend on the locale.
ChannelIndex::TextKey ChannelIndex::MakeKey(std::string_view text, bool fold) {
    TextKey key;
    key.length = text.size();
    const size_t count = std::min<size_t>(text.size(), 8);
    for (size_t i = 0; i < count; ++i) {
        char c = text[i];
        if (fold && c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - ('a' - 'A'));
        }
        // Going through unsigned char keeps a byte above 0x7F from being sign-extended over the
        // higher bytes.
        key.bytes |= static_cast<uint64_t>(static_cast<unsigned char>(c)) << (8 * i);
    }
    return key;
}

ChannelIndex::ChannelKey ChannelIndex::MakeKey(std::string_view station, std::string_view lcode,
                                               std::string_view channel) {
    return {MakeKey(station, true), MakeKey(MatchedLcode(lcode), false), MakeKey(channel, true)};
}

size_t ChannelIndex::Hash(const ChannelKey& key) {
    uint64_t h = key.station.bytes * 0x9E3779B97F4A7C15ULL;
    h ^= key.lcode.bytes + key.lcode.length * 0x100000001B3ULL;
    h *= 0xC2B2AE3D27D4EB4FULL;
    h ^= key.channel.bytes + (key.station.length << 8) + (key.channel.length << 16);
    h *= 0x165667B19E3779F9ULL;
    // SlotOf uses only the low bits, so the high ones are mixed into them here.
    return static_cast<size_t>(h ^ (h >> 29));
}

size_t ChannelIndex::SlotOf(const ChannelKey& key) const {
    // The slot count starts at 64 and only doubles, so the mask acts as a modulo. The probe ends
    // because Add keeps empty slots in the table.
    const size_t mask = slots_.size() - 1;
    size_t slot = Hash(key) & mask;
    while (slots_[slot] != kEmpty && !(entries_[static_cast<size_t>(slots_[slot])].key == key)) {
        slot = (slot + 1) & mask;
    }
    return slot;
}

void ChannelIndex::Link(int32_t index) {
    IndexEntry& entry = entries_[static_cast<size_t>(index)];
    const size_t slot = SlotOf(entry.key);
    // link points at the slot or at the next field of an entry, so inserting at the head and in
    // the middle is the same step. With (0,2) and (3,0) chained, (1,5) goes between them.
    int32_t* link = &slots_[slot];
    if (*link == kEmpty) {
        ++chains_;
    }
    auto before = [&entry](const IndexEntry& other) {
        return std::tie(entry.group, entry.channel) < std::tie(other.group, other.channel);
    };
    while (*link != kEmpty && !before(entries_[static_cast<size_t>(*link)])) {
        link = &entries_[static_cast<size_t>(*link)].next;
    }
    entry.next = *link;
    *link = index;
}

void ChannelIndex::Add(int group, int channel) {
    const GroupEntry& entryGroup = groups_[group];
    const std::string& code = entryGroup.channels[static_cast<size_t>(channel)]->code;
    IndexEntry entry{};
    entry.key = MakeKey(entryGroup.station, entryGroup.lcode, code);
    entry.network = MakeKey(entryGroup.network, true);
    entry.anyNetwork = entryGroup.network == "??";
    entry.longText = entryGroup.station.size() > 8 || entryGroup.lcode.size() > 8 ||
                     code.size() > 8 || entryGroup.network.size() > 8;
    entry.group = group;
    entry.channel = channel;
    entry.next = kEmpty;
    entries_.push_back(entry);

    // Keep the table at most half full, so that a probe ends soon.
    if (2 * (chains_ + 1) > slots_.size()) {
        // The test assumes the new entry starts a chain: with 64 slots and 32 chains, 66 > 64
        // doubles the table. Every entry's slot depends on the mask, so all are linked again, the
        // new one included.
        slots_.assign(slots_.size() * 2, kEmpty);
        chains_ = 0;
        for (IndexEntry& e : entries_) {
            e.next = kEmpty;
        }
        for (size_t i = 0; i < entries_.size(); ++i) {
            Link(static_cast<int32_t>(i));
        }
    } else {
        Link(static_cast<int32_t>(entries_.size() - 1));
    }
}

void ChannelIndex::AddGroup(int group) {
    const int count = static_cast<int>(groups_[group].channels.size());
    for (int channel = 0; channel < count; ++channel)
        Add(group, channel);
}

void ChannelIndex::Clear() {
    entries_.clear();
    slots_.assign(kFirstSlots, kEmpty);
    chains_ = 0;
}

ChannelRef ChannelIndex::Find(std::string_view station, std::string_view lcode,
                              std::string_view channel) const {
    return Lookup(station, lcode, channel, nullptr);
}

ChannelRef ChannelIndex::Find(std::string_view station, std::string_view lcode,
                              std::string_view channel, std::string_view network) const {
    return Lookup(station, lcode, channel, &network);
}

ChannelRef ChannelIndex::Lookup(std::string_view station, std::string_view lcode,
                                std::string_view channel, const std::string_view* network) const {
    const ChannelKey key = MakeKey(station, lcode, channel);
    const TextKey networkKey = network != nullptr ? MakeKey(*network, true) : TextKey{};
    for (int32_t i = slots_[SlotOf(key)]; i != kEmpty;) {
        const IndexEntry& entry = entries_[static_cast<size_t>(i)];
        i = entry.next;
        const GroupEntry& group = groups_[entry.group];
        if (entry.longText) {
            const ChannelRecord& record = *group.channels[static_cast<size_t>(entry.channel)];
            if (MatchedLcode(group.lcode) != MatchedLcode(lcode) ||
                !EqualsIgnoreCase(group.station, station) ||
                !EqualsIgnoreCase(record.code, channel) ||
                (network != nullptr && !entry.anyNetwork &&
                 !EqualsIgnoreCase(group.network, *network))) {
                continue;
            }
        } else if (network != nullptr && !entry.anyNetwork && !(entry.network == networkKey)) {
            continue;
        }
        return {entry.group, entry.channel};
    }
    return {};
}

} // namespace kel
