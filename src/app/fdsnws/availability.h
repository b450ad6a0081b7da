// fdsnws-availability: the spans of data the rows of the served channels hold (/query)
// or their first and last times (/extent), as text, GeoCSV, JSON or request lines.
#pragma once

#include <string>
#include <vector>

#include "app/fdsnws/dataselect.h"

namespace kel::fdsnws {

// Returns the answer to request for the selected channels: their spans within the
// window (the whole archive without one), after mergegaps; with extent one line per
// channel. "" when no channel has data there, refusal set (400 for a bad format, merge
// or mergegaps, 500 when rows cannot be read). type is set to the answer's media type.
std::string AvailabilityAnswer(DataStore& store, const std::vector<extract::ChannelId>& channels,
                               const FdsnRequest& request, bool extent, double now,
                               std::string& type, Refusal& refusal);

} // namespace kel::fdsnws
