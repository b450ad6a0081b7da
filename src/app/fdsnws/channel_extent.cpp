/*
 * Turns the rows of one channel into a sample rate and a list of data spans, and tests whether a
 * channel falls under a selection's code patterns. ReadExtent takes the highest rate among the
 * rows, then lets ChannelCoverage work out the spans and drops the gaps.
 */
#include "app/fdsnws/channel_extent.h"

#include <algorithm>

namespace kel::fdsnws {

std::string FdsnLocation(const extract::ChannelId& id) {
    return id.location == "??" ? std::string() : id.location;
}

bool Selected(const extract::ChannelId& id, const Selection& s) {
    return CodesMatch(s.network, id.network) && CodesMatch(s.station, id.station) &&
           CodesMatch(s.location, FdsnLocation(id)) && CodesMatch(s.channel, id.channel);
}

bool QualityServed(char quality) {
    return quality == 'B' || quality == kServedQuality;
}

std::optional<ChannelExtent> ReadExtent(DataStore& store, const extract::ChannelId& id, double from,
                                        double to) {
    const auto rows = store.ReadWindow(id.station, id.channel, id.location, from, to);
    if (!rows)
        return std::nullopt;
    ChannelExtent extent{id, 0, {}};
    for (const FilelistRow& row : *rows)
        extent.sps = std::max(extent.sps, row.sps);
    // Clamped at 0, the value for an unknown rate, so code that multiplies a span by it cannot get
    // a negative sample count.
    if (extent.sps <= 0)
        extent.sps = std::max(0.0, store.LookupSps(id.station, id.channel, id.location));
    // A row whose file is missing holds no data: its time is a gap here too.
    std::vector<std::string> missingFiles;
    if (extract::ChannelCoverage(store, id, from, to, extent.spans, missingFiles) !=
        StoreResult::kOk)
        return std::nullopt;
    std::erase_if(extent.spans, [](const extract::Span& s) { return s.gap; });
    return extent;
}

} // namespace kel::fdsnws
