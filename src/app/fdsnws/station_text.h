// fdsnws-station in its text format: the served networks, stations or channels with
// the times their rows span.
#pragma once

#include <string>
#include <vector>

#include "app/fdsnws/dataselect.h"

namespace kel::fdsnws {

// Returns the text answer for request at level "network", "station" or "channel" of the
// selected channels whose rows reach into the request's window (any rows without one);
// "" when none is, refusal set (400 for another level, 500 when rows cannot be read).
std::string StationText(DataStore& store, const std::vector<extract::ChannelId>& channels,
                        const FdsnRequest& request, Refusal& refusal);

} // namespace kel::fdsnws
