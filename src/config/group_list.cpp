#include "config/group_list.h"

#include <algorithm>
#include <tuple>

#include "util/text.h"

namespace kel {

namespace {

// FNV-1a over the upper-cased station and channel and the exact location code, with a
// separator after each part so that ("AB", "C") and ("A", "BC") differ.
class KeyHash {
public:
    void AddFolded(std::string_view text) {
        for (const char c : text) {
            Add(static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c));
        }
        Add(0);
    }
    void AddExact(std::string_view text) {
        for (const char c : text) {
            Add(static_cast<unsigned char>(c));
        }
        Add(0);
    }
    uint64_t value() const { return hash_; }

private:
    void Add(unsigned char byte) { hash_ = (hash_ ^ byte) * 0x100000001b3ULL; }
    uint64_t hash_ = 0xcbf29ce484222325ULL;
};

uint64_t LookupKey(std::string_view station, std::string_view lcode, std::string_view channel) {
    KeyHash hash;
    hash.AddFolded(station);
    hash.AddExact(lcode);
    hash.AddFolded(channel);
    return hash.value();
}

} // namespace

GroupList::GroupList() = default;
GroupList::~GroupList() = default;

int GroupList::AddGroup(GroupEntry group) {
    group.channels.clear();
    groups_.push_back(std::make_unique<GroupEntry>(std::move(group)));
    return count() - 1;
}

ChannelRecord* GroupList::AddChannel(int index, std::string_view code) {
    if (index < 0 || index >= count()) {
        return nullptr;
    }
    GroupEntry& group = *groups_[static_cast<size_t>(index)];
    auto record = std::make_unique<ChannelRecord>();
    record->code = std::string(code);
    const IndexEntry entry{LookupKey(group.station, group.lcode, code), index,
                           static_cast<int32_t>(group.channels.size())};
    const auto position =
        std::upper_bound(index_.begin(), index_.end(), entry, [](const auto& a, const auto& b) {
            return std::tie(a.key, a.group, a.channel) < std::tie(b.key, b.group, b.channel);
        });
    index_.insert(position, entry);
    group.channels.push_back(std::move(record));
    return group.channels.back().get();
}

ChannelRecord& GroupList::Channel(ChannelRef ref) const {
    return *groups_[static_cast<size_t>(ref.group)]->channels[static_cast<size_t>(ref.channel)];
}

void GroupList::Clear() {
    index_.clear();
    groups_.clear();
}

ChannelRef GroupList::FindChannel(std::string_view station, std::string_view lcode,
                                  std::string_view channel) const {
    return Find(station, lcode, channel, nullptr);
}

ChannelRef GroupList::FindChannel(std::string_view station, std::string_view lcode,
                                  std::string_view channel, std::string_view network) const {
    return Find(station, lcode, channel, &network);
}

ChannelRef GroupList::Find(std::string_view station, std::string_view lcode,
                           std::string_view channel, const std::string_view* network) const {
    const uint64_t key = LookupKey(station, lcode, channel);
    auto it = std::lower_bound(index_.begin(), index_.end(), key,
                               [](const IndexEntry& entry, uint64_t k) { return entry.key < k; });
    // Equal keys are rare collisions or the same channel configured twice; the texts decide.
    for (; it != index_.end() && it->key == key; ++it) {
        const GroupEntry& group = *groups_[static_cast<size_t>(it->group)];
        const ChannelRecord& record = *group.channels[static_cast<size_t>(it->channel)];
        if (group.lcode != lcode || !EqualsIgnoreCase(group.station, station) ||
            !EqualsIgnoreCase(record.code, channel)) {
            continue;
        }
        if (network != nullptr && group.network != "??" &&
            !EqualsIgnoreCase(group.network, *network)) {
            continue;
        }
        return {it->group, it->channel};
    }
    return {};
}

} // namespace kel
