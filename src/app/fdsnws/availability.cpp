/*
 * Answers an availability request: reads the stored time spans of each selected channel, joins
 * those separated by small gaps and prints them as text, GeoCSV, JSON or request lines.
 * AvailabilityAnswer checks the merge, mergegaps and format parameters before it touches the
 * store, then gathers the channels that hold data. The line formats print rows flattened from
 * these channels, while JSON walks the channels themselves. An empty return means either a
 * refusal, with refusal filled in, or that nothing was found, with refusal left as it was.
 */
#include "app/fdsnws/availability.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "app/fdsnws/channel_extent.h"
#include "archive/time_text.h"
#include "util/text.h"

namespace kel::fdsnws {

namespace {

// Both columns are shown until the merge parameter clears them. Clearing one only leaves the
// column out; rows of different channels are not combined by it.
struct Columns {
    bool quality = true;
    bool rate = true;
};

// The code columns of a channel, then quality and rate unless merged.
std::vector<std::string> Fields(const ChannelExtent& e, const Columns& c) {
    std::vector<std::string> fields{e.id.network, e.id.station, FdsnLocation(e.id), e.id.channel};
    if (c.quality)
        fields.push_back(std::string(1, kServedQuality));
    if (c.rate)
        fields.push_back(FormatText("%g", e.sps));
    return fields;
}

// The order must match Fields followed by the tail of a row. With quality merged and extent set,
// both sides come to ten columns: four codes, the rate, two times and three extent values.
std::vector<std::string> Header(const Columns& c, bool extent) {
    std::vector<std::string> names{"Network", "Station", "Location", "Channel"};
    if (c.quality)
        names.push_back("Quality");
    if (c.rate)
        names.push_back("SampleRate");
    names.push_back("Earliest");
    names.push_back("Latest");
    if (extent) {
        names.push_back("Updated");
        names.push_back("TimeSpans");
        names.push_back("Restriction");
    }
    return names;
}

std::string Join(const std::vector<std::string>& words, const char* separator) {
    std::string out;
    for (size_t i = 0; i < words.size(); ++i)
        out += (i ? separator : "") + words[i];
    return out;
}

// JSON strings of codes and times need no escapes beyond these.
std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

} // namespace

std::string AvailabilityAnswer(DataStore& store, const std::vector<extract::ChannelId>& channels,
                               const FdsnRequest& request, bool extent, double now,
                               std::string& type, Refusal& refusal) {
    Columns columns;
    const std::string merge = request.Other("merge");
    // Takes one word per turn: "quality,samplerate" is cut at index 7, then the rest has no comma
    // and ends the loop. A trailing comma is accepted because nothing is left after it, but an
    // empty word between two commas is refused.
    for (std::string_view rest = merge; !rest.empty();) {
        const size_t comma = rest.find(',');
        const std::string_view one = rest.substr(0, comma);
        if (EqualsIgnoreCase(one, "quality"))
            columns.quality = false;
        else if (EqualsIgnoreCase(one, "samplerate"))
            columns.rate = false;
        else if (!EqualsIgnoreCase(one, "overlap")) { // the rows' spans never overlap
            refusal = {400, "merge takes samplerate, quality and overlap"};
            return "";
        }
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    double mergeGaps = 0;
    if (const std::string text = request.Other("mergegaps"); !text.empty()) {
        char* end = nullptr;
        // strtod reports a range error only through errno and does not reset it, so it is cleared
        // first. The test of end refuses trailing text such as "5s", and isfinite refuses "inf"
        // and "nan", which strtod accepts.
        errno = 0;
        mergeGaps = std::strtod(text.c_str(), &end);
        if (errno != 0 || *end != '\0' || !std::isfinite(mergeGaps) || mergeGaps < 0) {
            refusal = {400, "mergegaps must be a number of seconds"};
            return "";
        }
    }
    const std::string format = request.Other("format", "text");
    const bool text = EqualsIgnoreCase(format, "text"), geocsv = EqualsIgnoreCase(format, "geocsv"),
               json = EqualsIgnoreCase(format, "json"), lines = EqualsIgnoreCase(format, "request");
    // Past this check exactly one of the four flags is set, so the last branch below can take JSON
    // for granted.
    if (!text && !geocsv && !json && !lines) {
        refusal = {400, "format must be text, geocsv, json or request"};
        return "";
    }

    std::vector<ChannelExtent> held;
    for (const Selection& s : request.selections)
        for (const extract::ChannelId& id : channels) {
            // A quality that is not served skips every channel, so it ends as an empty answer and
            // not as a refusal.
            if (!Selected(id, s) || !QualityServed(request.quality))
                continue;
            std::optional<ChannelExtent> e =
                ReadExtent(store, id, s.start.value_or(kAllTimeFrom), s.end.value_or(kAllTimeTo));
            // One unreadable channel fails the whole request, so that a partial list is not taken
            // for a complete one. A channel without spans is no error and is left out further
            // down.
            if (!e) {
                refusal = {500, "the index of the files cannot be read"};
                return "";
            }
            // Relies on spans in ascending order, since a join simply takes the later end. With
            // mergegaps 10, the spans 0-100, 105-200 and 230-300 become 0-200 and 230-300: the gap
            // of 5 is joined, the gap of 30 is not. With the default 0, spans that touch are still
            // joined.
            std::vector<extract::Span> merged;
            for (const extract::Span& span : e->spans)
                if (!merged.empty() && span.begin - merged.back().end <= mergeGaps)
                    merged.back().end = span.end;
                else
                    merged.push_back(span);
            e->spans = std::move(merged);
            // Keeps only channels with at least one span, which the front() and back() calls below
            // depend on.
            if (!e->spans.empty())
                held.push_back(std::move(*e));
        }
    if (held.empty())
        return "";

    // One row per span, or per channel from its first to its last time.
    struct Row {
        // Points into held, which must not grow or be reordered once rows are built.
        const ChannelExtent* channel;
        double begin, end;
    };
    std::vector<Row> rows;
    for (const ChannelExtent& e : held) {
        if (extent)
            rows.push_back({&e, e.spans.front().begin, e.spans.back().end});
        else
            for (const extract::Span& s : e.spans)
                rows.push_back({&e, s.begin, s.end});
    }
    // The caller's now serves both as the Updated value and as the JSON created time; it does not
    // tell when a channel's data last changed.
    const std::string updated = extract::IsoTime(now);
    auto tail = [&](const Row& r) {
        std::vector<std::string> t{extract::IsoTime(r.begin), extract::IsoTime(r.end)};
        if (extent) {
            t.push_back(updated);
            // Counts the spans left after the gaps were merged, so a larger mergegaps lowers it.
            t.push_back(std::to_string(r.channel->spans.size()));
            t.push_back("OPEN");
        }
        return t;
    };
    std::string out;
    if (lines) {
        type = "text/plain";
        for (const Row& r : rows) {
            // Fields here are separated by spaces, so an empty location is written as "--" to keep
            // six fields on the line. This format has no header and ignores the column switches;
            // extent only reduces it to one line per channel.
            const std::string location = FdsnLocation(r.channel->id);
            out += r.channel->id.network + " " + r.channel->id.station + " " +
                   (location.empty() ? "--" : location) + " " + r.channel->id.channel + " " +
                   extract::IsoTime(r.begin) + " " + extract::IsoTime(r.end) + "\n";
        }
    } else if (text || geocsv) {
        const std::vector<std::string> header = Header(columns, extent);
        if (text) {
            type = "text/plain";
            out = "#" + Join(header, " ") + "\n";
        } else {
            type = "text/csv";
            std::vector<std::string> units, types;
            // Units and types are derived from the names in the header, so they stay aligned with
            // it when a column is merged away or the extent columns are added.
            for (const std::string& name : header) {
                const bool time = name == "Earliest" || name == "Latest" || name == "Updated";
                units.push_back(time ? "ISO_8601" : name == "SampleRate" ? "hertz" : "unitless");
                types.push_back(time                   ? "datetime"
                                : name == "SampleRate" ? "float"
                                : name == "TimeSpans"  ? "integer"
                                                       : "string");
            }
            out = "#dataset: GeoCSV 2.0\n#delimiter: |\n#field_unit: " + Join(units, "|") +
                  "\n#field_type: " + Join(types, "|") + "\n" + Join(header, "|") + "\n";
        }
        for (const Row& r : rows) {
            std::vector<std::string> fields = Fields(*r.channel, columns);
            // Only the space-separated text needs a mark for an empty field: it gives "AB STA --
            // BHZ", while GeoCSV keeps the gap between its bars, "AB|STA||BHZ".
            for (std::string& f : fields)
                if (text && f.empty())
                    f = "--";
            for (const std::string& t : tail(r))
                fields.push_back(t);
            out += Join(fields, text ? " " : "|") + "\n";
        }
    } else {
        type = "application/json";
        out = "{\"created\":" + Quoted(updated) + ",\"version\":1.0,\"datasources\":[";
        // Goes through held instead of rows, because each channel is one object with its spans
        // nested inside.
        for (size_t i = 0; i < held.size(); ++i) {
            const ChannelExtent& e = held[i];
            out += std::string(i ? "," : "") + "{\"network\":" + Quoted(e.id.network) +
                   ",\"station\":" + Quoted(e.id.station) +
                   ",\"location\":" + Quoted(FdsnLocation(e.id)) +
                   ",\"channel\":" + Quoted(e.id.channel);
            if (columns.quality)
                out += ",\"quality\":\"" + std::string(1, kServedQuality) + "\"";
            if (columns.rate)
                out += FormatText(",\"samplerate\":%g", e.sps);
            // The channel's object is still open here, and each branch must close it: the extent
            // branch with its last member, the other after the array of begin and end pairs.
            if (extent) {
                out += ",\"earliest\":" + Quoted(extract::IsoTime(e.spans.front().begin)) +
                       ",\"latest\":" + Quoted(extract::IsoTime(e.spans.back().end)) +
                       ",\"updated\":" + Quoted(updated) +
                       FormatText(",\"timespanCount\":%zu", e.spans.size()) +
                       ",\"restriction\":\"OPEN\"}";
            } else {
                out += ",\"timespans\":[";
                for (size_t k = 0; k < e.spans.size(); ++k)
                    out += std::string(k ? "," : "") + "[" +
                           Quoted(extract::IsoTime(e.spans[k].begin)) + "," +
                           Quoted(extract::IsoTime(e.spans[k].end)) + "]";
                out += "]}";
            }
        }
        out += "]}\n";
    }
    return out;
}

} // namespace kel::fdsnws
