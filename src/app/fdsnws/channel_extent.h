// What the rows of one served channel hold: its sample rate and data spans, for the
// station and availability services.
#pragma once

#include <optional>
#include <vector>

#include "app/fdsnws/fdsn_request.h"
#include "archive/channel_window.h"

namespace kel::fdsnws {

// The window the services read when a request names no time.
inline constexpr double kAllTimeFrom = 0;
inline constexpr double kAllTimeTo = 1e11;

// The quality code of every record the logger serves.
inline constexpr char kServedQuality = 'D';

struct ChannelExtent {
    extract::ChannelId id;
    double sps = 0;                   // of the rows, else of SITECHAN; 0 when neither has one
    std::vector<extract::Span> spans; // data only, in time order
};

// Returns the location code of id as the services name it: "" for none.
std::string FdsnLocation(const extract::ChannelId& id);

// Returns whether id is selected by s (codes only).
bool Selected(const extract::ChannelId& id, const Selection& s);

// Returns whether a request for quality gets the records the logger serves.
bool QualityServed(char quality);

// Returns the spans and rate of id within [from, to); nullopt when the rows cannot be read.
std::optional<ChannelExtent> ReadExtent(DataStore& store, const extract::ChannelId& id, double from,
                                        double to);

} // namespace kel::fdsnws
