/*
 * Plans which stretches of data a request selects, then turns them into miniSEED bytes on demand.
 * PlanDataselect measures everything from spans and rates without reading a sample, so a request
 * over the limits is refused before any encoding. MseedStream then walks the resulting pieces in
 * order: Read hands out what is buffered and calls Fill for the next window when the buffer is
 * used up.
 */
#include "app/fdsnws/dataselect.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/fdsnws/channel_extent.h"
#include "archive/mseed_output.h"
#include "archive/time_text.h"
#include "util/text.h"

namespace kel::fdsnws {

namespace {

// A window of a piece read and encoded at once: at 100 samples per second some 360 000
// samples, a few megabytes however long the request.
constexpr double kWindowSeconds = 3600;

} // namespace

std::vector<Piece> PlanDataselect(DataStore& store, const std::vector<extract::ChannelId>& channels,
                                  const FdsnRequest& request, const RequestLimits& limits,
                                  Refusal& refusal) {
    std::vector<Piece> pieces;
    double samples = 0;
    for (const Selection& s : request.selections) {
        if (!s.start || !s.end) {
            refusal = {400, "starttime and endtime are required"};
            return {};
        }
        if (*s.end - *s.start > limits.maxSpanSeconds) {
            refusal = {413, FormatText("the window of %.0f s is longer than the %.0f s a request "
                                       "may span",
                                       *s.end - *s.start, limits.maxSpanSeconds)};
            return {};
        }
    }
    for (const extract::ChannelId& id : channels)
        for (const Selection& s : request.selections) {
            if (!Selected(id, s) || !QualityServed(request.quality))
                continue;
            std::optional<ChannelExtent> extent = ReadExtent(store, id, *s.start, *s.end);
            if (!extent) {
                refusal = {500, "the index of the files cannot be read"};
                return {};
            }
            std::vector<extract::Span>& spans = extent->spans;
            std::erase_if(spans, [&](const extract::Span& span) {
                return span.end - span.begin < request.minimumLength;
            });
            // Applied to one channel and one selection at a time; of equally long spans the
            // earliest is kept, as max_element returns the first.
            if (request.longestOnly && !spans.empty()) {
                const auto longest = std::max_element(
                    spans.begin(), spans.end(), [](const extract::Span& a, const extract::Span& b) {
                        return a.end - a.begin < b.end - b.begin;
                    });
                spans = {*longest};
            }
            for (const extract::Span& span : spans) {
                pieces.push_back(Piece{id, span.begin, span.end});
                // An estimate from time and rate: a full day at 100 samples per second counts
                // 86400 * 100 = 8 640 000.
                samples += (span.end - span.begin) * extent->sps;
            }
        }
    if (samples > static_cast<double>(limits.maxSamples)) {
        refusal = {413, FormatText("the request selects %.0f samples, more than the %lld a request "
                                   "may hold",
                                   samples, static_cast<long long>(limits.maxSamples))};
        return {};
    }
    return pieces;
}

MseedStream::MseedStream(DataStore& store, std::vector<Piece> pieces)
    : store_(store), pieces_(std::move(pieces)) {
    if (!pieces_.empty())
        cursor_ = pieces_.front().from;
}

bool MseedStream::Fill() {
    bytes_.clear();
    sent_ = 0;
    // A window may encode to nothing. The loop moves on until there are bytes, because an empty
    // buffer would make Read report the end too early.
    while (bytes_.empty() && piece_ < pieces_.size()) {
        const Piece& p = pieces_[piece_];
        // A piece of 9000 s is read as 3600, 3600 and 1800 s.
        const double to = std::min(p.to, cursor_ + kWindowSeconds);
        extract::WindowData data;
        if (extract::ReadChannelWindow(store_, p.id, cursor_, to, data) != StoreResult::kOk) {
            failure_ = "the index of the files cannot be read";
            return false;
        }
        extract::MseedOptions options;
        options.firstSequence = sequence_;
        failure_ = extract::EncodeMseed(p.id, data.runs, options, bytes_);
        if (!failure_.empty())
            return false;
        // The bytes divided by the record length give the records just made. The number wraps to
        // stay within six digits: 999998 plus 5 records goes on at 3.
        sequence_ = static_cast<int>(
            (sequence_ + bytes_.size() / static_cast<size_t>(options.recordLength)) % 1000000);
        cursor_ = to;
        if (cursor_ >= p.to && ++piece_ < pieces_.size())
            cursor_ = pieces_[piece_].from;
    }
    return !bytes_.empty();
}

// To be called once, before the first Read, which then finds these bytes waiting. A later call
// would clear bytes not yet sent.
bool MseedStream::Prime() {
    return Fill();
}

long MseedStream::Read(uint8_t* buffer, size_t size) {
    if (sent_ == bytes_.size() && !Fill())
        return failure_.empty() ? 0 : -1;
    const size_t n = std::min(size, bytes_.size() - sent_);
    std::memcpy(buffer, bytes_.data() + sent_, n);
    sent_ += n;
    return static_cast<long>(n);
}

} // namespace kel::fdsnws
