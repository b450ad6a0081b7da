/*
 * Keeps the configured groups and their channels, and enters each channel in index_ as it is
 * added, so that both FindChannel forms just ask the index. Channels get in through AddChannel
 * alone, and Clear empties index and list together.
 */
#include "config/group_list.h"

namespace kel {

GroupList::GroupList() : index_(*this) {}
GroupList::~GroupList() = default;

int GroupList::AddGroup(GroupEntry group) {
    // Channels that came with group have no entry in index_, so keeping them would put list and
    // index out of step.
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
    group.channels.push_back(std::move(record));
    // The index receives positions only, so the record must already be in the list; the first
    // channel of group 2 is added as (2, 0).
    index_.Add(index, static_cast<int>(group.channels.size()) - 1);
    return group.channels.back().get();
}

// Neither position is checked, so a reference that is not found() must not be passed.
ChannelRecord& GroupList::Channel(ChannelRef ref) const {
    return *groups_[static_cast<size_t>(ref.group)]->channels[static_cast<size_t>(ref.channel)];
}

void GroupList::Clear() {
    index_.Clear();
    groups_.clear();
}

ChannelRef GroupList::FindChannel(std::string_view station, std::string_view lcode,
                                  std::string_view channel) const {
    return index_.Find(station, lcode, channel);
}

ChannelRef GroupList::FindChannel(std::string_view station, std::string_view lcode,
                                  std::string_view channel, std::string_view network) const {
    return index_.Find(station, lcode, channel, network);
}

} // namespace kel
