#include "app/fdsnws/station_text.h"

#include <algorithm>
#include <map>
#include <set>

#include "app/fdsnws/channel_extent.h"
#include "archive/time_text.h"
#include "util/text.h"

namespace kel::fdsnws {

namespace {

// The first and last time of a group of channels' data; empty texts without any.
struct TimeRange {
    double begin = kAllTimeTo;
    double end = kAllTimeFrom;
    void Add(const ChannelExtent& e) {
        if (e.spans.empty())
            return;
        begin = std::min(begin, e.spans.front().begin);
        end = std::max(end, e.spans.back().end);
    }
    std::string Begin() const { return begin < end ? extract::IsoTime(begin) : ""; }
    std::string End() const { return begin < end ? extract::IsoTime(end) : ""; }
};

// The "|"-separated coordinate fields of a channel's SITECHAN row: latitude and longitude,
// and with channel set also elevation (not kept) and depth in metres; empty fields for
// what the row does not give, or when it cannot be read.
std::string CoordinateFields(DataStore& store, const extract::ChannelId& id, bool channel) {
    const std::optional<SiteCoordinates> site =
        store.LookupCoordinates(id.station, id.channel, id.location);
    const auto field = [](const std::optional<double>& value, double scale) {
        return value ? FormatText("%.6g", *value * scale) : std::string();
    };
    const SiteCoordinates known = site.value_or(SiteCoordinates{});
    std::string out = field(known.latitude, 1) + "|" + field(known.longitude, 1);
    if (channel)
        out += "||" + field(known.depth, 1000);
    return out;
}

} // namespace

std::string StationText(DataStore& store, const std::vector<extract::ChannelId>& channels,
                        const FdsnRequest& request, Refusal& refusal) {
    const std::string level = request.Other("level", "station");
    if (!EqualsIgnoreCase(level, "network") && !EqualsIgnoreCase(level, "station") &&
        !EqualsIgnoreCase(level, "channel")) {
        refusal = {400, "level must be network, station or channel (the text format has no "
                        "response level)"};
        return "";
    }
    std::vector<ChannelExtent> served;
    for (const extract::ChannelId& id : channels) {
        // A channel any selection takes, once, with the whole span of its rows.
        bool taken = false;
        for (const Selection& s : request.selections) {
            if (taken || !Selected(id, s))
                continue;
            const std::optional<ChannelExtent> window =
                ReadExtent(store, id, s.start.value_or(kAllTimeFrom), s.end.value_or(kAllTimeTo));
            if (!window) {
                refusal = {500, "the index of the files cannot be read"};
                return "";
            }
            taken = !(s.start || s.end) || !window->spans.empty();
        }
        if (!taken)
            continue;
        std::optional<ChannelExtent> extent = ReadExtent(store, id, kAllTimeFrom, kAllTimeTo);
        if (!extent) {
            refusal = {500, "the index of the files cannot be read"};
            return "";
        }
        served.push_back(std::move(*extent));
    }
    if (served.empty())
        return "";
    std::string out;
    if (EqualsIgnoreCase(level, "channel")) {
        out =
            "#Network | Station | Location | Channel | Latitude | Longitude | Elevation | Depth | "
            "Azimuth | Dip | SensorDescription | Scale | ScaleFreq | ScaleUnits | SampleRate | "
            "StartTime | EndTime\n";
        for (const ChannelExtent& e : served) {
            TimeRange t;
            t.Add(e);
            out += e.id.network + "|" + e.id.station + "|" + FdsnLocation(e.id) + "|" +
                   e.id.channel + "|" + CoordinateFields(store, e.id, true) + "|||||||" +
                   FormatText("%g", e.sps) + "|" + t.Begin() + "|" + t.End() + "\n";
        }
        return out;
    }
    // Networks and stations in the order of the channels that name them first.
    std::vector<std::string> keys;
    std::map<std::string, TimeRange> ranges;
    // A station's coordinates are those of its first channel that has them.
    std::map<std::string, std::string> coordinates;
    std::map<std::string, std::set<std::string>> stations;
    const bool networks = EqualsIgnoreCase(level, "network");
    for (const ChannelExtent& e : served) {
        const std::string key = networks ? e.id.network : e.id.network + "|" + e.id.station;
        if (!ranges.count(key))
            keys.push_back(key);
        ranges[key].Add(e);
        stations[e.id.network].insert(e.id.station);
        if (!networks && (coordinates[key].empty() || coordinates[key] == "|"))
            coordinates[key] = CoordinateFields(store, e.id, false);
    }
    out = networks ? "#Network | Description | StartTime | EndTime | TotalStations\n"
                   : "#Network | Station | Latitude | Longitude | Elevation | SiteName | "
                     "StartTime | EndTime\n";
    for (const std::string& key : keys) {
        const TimeRange& t = ranges[key];
        out += networks ? FormatText("%s||%s|%s|%zu\n", key.c_str(), t.Begin().c_str(),
                                     t.End().c_str(), stations[key].size())
                        : key + "|" + coordinates[key] + "|||" + t.Begin() + "|" + t.End() + "\n";
    }
    return out;
}

} // namespace kel::fdsnws
