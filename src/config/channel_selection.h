// Channel selection: the configured groups become the GroupList of the channels the
// database knows, with the command-line FLASH=/FOFF= overrides and the stored resume
// times applied.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "config/group_list.h"
#include "config/settings.h"

namespace kel {

// Longest channel item (and token) of a CHAN list; longer items are refused.
inline constexpr size_t kMaxChannelItem = 7;

// The sample rate of (station, channel, location code) in the database: greater than 0
// when known, 0 without a row, -1 on a database failure.
using SpsLookup = std::function<double(std::string_view station, std::string_view channel,
                                       std::string_view lcode)>;

// Builds groups from the SYSTEM and GROUPn values of settings (LoadSystemSettings and
// LoadGroup have run) and the process arguments of settings. Returns 0 when SYSTEM
// GROUPS is 0 (nothing is built), otherwise 1, also when no channel was accepted.
int LoadGroups(const CSettings& settings, GroupList& groups, const SpsLookup& lookupSps);

// Reads the items of list (upper case) into entry, a group not yet in groups: every
// item the database knows becomes a channel unless groups or entry already hold it
// (for an isi entry an item longer than 3 characters also sets entry's lcode).
// accepted counts the items found in the database. Returns the number of items read.
int SelectChannels(const GroupList& groups, GroupEntry& entry, std::string_view list,
                   const SpsLookup& lookupSps, int& accepted);

// Appends entry with its channels to groups; returns its position.
int AddGroup(GroupList& groups, GroupEntry&& entry);

// Returns the position of the channel code inside the group that holds it: the first
// group of groups, or entry itself, with entry's station and location code (any case)
// and that code; otherwise appends a new channel (code, token, rate, entry's flash) to
// entry and returns its position there.
int AddChannel(const GroupList& groups, GroupEntry& entry, std::string_view code, double rate,
               std::string_view token);

} // namespace kel
