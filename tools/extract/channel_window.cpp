#include "channel_window.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

#include "store/data_files.h"
#include "time_text.h"
#include "util/text.h"

namespace kel::extract {

namespace {

// Samples a row holds: its duration times its rate, to the nearest sample.
int64_t RowSamples(const FilelistRow& row) {
    return static_cast<int64_t>(std::llround(row.tqty * row.sps));
}

// Index of the first sample of a series starting at start that lies at or after t.
int64_t FirstSampleFrom(double start, double sps, double t) {
    // A sample within a hundredth of an interval of t counts as at t: the index keeps
    // times to four decimals.
    return std::max<int64_t>(0, static_cast<int64_t>(std::ceil((t - start) * sps - 0.01)));
}

// Reads count little-endian floats of path from offset into out; returns how many were
// read, or -1 when the file does not open.
int64_t ReadFloats(const std::string& path, int64_t offset, int64_t count,
                   std::vector<float>& out) {
    out.assign(static_cast<size_t>(count), 0.0f);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    const size_t want = static_cast<size_t>(count) * 4;
    size_t got = 0;
    auto* bytes = reinterpret_cast<unsigned char*>(out.data());
    while (got < want) {
        const ssize_t n = ::pread(fd, bytes + got, want - got, offset + static_cast<off_t>(got));
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    if constexpr (std::endian::native == std::endian::big) {
        for (float& v : out) {
            uint32_t w;
            std::memcpy(&w, &v, 4);
            w = __builtin_bswap32(w);
            std::memcpy(&v, &w, 4);
        }
    }
    out.resize(got / 4);
    return static_cast<int64_t>(got / 4);
}

} // namespace

std::string ChannelName(const ChannelId& id) {
    const std::string lc = id.location == "??" ? "" : id.location;
    return id.network + "." + id.station + "." + id.channel + "." + lc;
}

StoreResult ReadChannelWindow(DataStore& store, const ChannelId& id, double from, double to,
                              WindowData& out) {
    out = WindowData{};
    const std::optional<std::vector<FilelistRow>> rows =
        store.ReadWindow(id.station, id.channel, id.location, from, to);
    if (!rows)
        return StoreResult::kDbError;
    std::vector<float> samples;
    for (const FilelistRow& row : *rows) {
        if (row.sps <= 0)
            continue;
        const int64_t count = RowSamples(row);
        // Only the part of the row inside the window, and after what is read already.
        double from_t = from;
        if (!out.runs.empty() && out.runs.back().sps == row.sps)
            from_t = std::max(from_t, out.runs.back().End());
        const int64_t first = FirstSampleFrom(row.tbegin, row.sps, from_t);
        const int64_t last = std::min(count, FirstSampleFrom(row.tbegin, row.sps, to));
        if (first >= last)
            continue;
        const std::string path = store.FullPath(row.cpath).text;
        // A row may name any file the user can read; only the archive's are read.
        if (!ResolvesInside(store.DataDir(), path)) {
            out.problems.push_back(
                FormatText("file %s of the row at %s lies outside the data directory, not read",
                           path.c_str(), IsoTime(row.tbegin).c_str()));
            out.outsideRows = true;
            continue;
        }
        const int64_t got = ReadFloats(path, row.foff + 4 * first, last - first, samples);
        if (got < 0) {
            out.problems.push_back(FormatText("file %s of the row at %s is missing", path.c_str(),
                                              IsoTime(row.tbegin).c_str()));
            continue;
        }
        if (got < last - first)
            out.problems.push_back(
                FormatText("file %s of the row at %s holds %lld of the row's samples %lld to %lld",
                           path.c_str(), IsoTime(row.tbegin).c_str(), static_cast<long long>(got),
                           static_cast<long long>(first), static_cast<long long>(last)));
        if (got == 0)
            continue;
        const double start = row.tbegin + static_cast<double>(first) / row.sps;
        TraceRun* run = out.runs.empty() ? nullptr : &out.runs.back();
        if (run && run->sps == row.sps && got == last - first &&
            std::fabs(run->End() - start) < 0.5 / row.sps) {
            run->samples.insert(run->samples.end(), samples.begin(), samples.end());
        } else {
            out.runs.push_back(TraceRun{start, row.sps, samples});
        }
        // A short read ends its run: what follows is not continuous with it.
        if (got < last - first)
            out.runs.push_back(TraceRun{0, 0, {}});
    }
    std::erase_if(out.runs, [](const TraceRun& r) { return r.samples.empty(); });
    return StoreResult::kOk;
}

StoreResult ChannelCoverage(DataStore& store, const ChannelId& id, double from, double to,
                            std::vector<Span>& spans) {
    spans.clear();
    const std::optional<std::vector<FilelistRow>> rows =
        store.ReadWindow(id.station, id.channel, id.location, from, to);
    if (!rows)
        return StoreResult::kDbError;
    std::vector<Span> held;
    // Edges closer than 1.5 sample intervals to the window's ends are no gap.
    double tolerance = 0;
    for (const FilelistRow& row : *rows) {
        if (row.sps <= 0)
            continue;
        tolerance = 1.5 / row.sps;
        const double begin = std::max(from, row.tbegin);
        const double end = std::min(to, row.tbegin + row.tqty);
        if (end <= begin)
            continue;
        if (!held.empty() && begin - held.back().end < 1.5 / row.sps)
            held.back().end = std::max(held.back().end, end);
        else
            held.push_back(Span{begin, end, false});
    }
    double cursor = from;
    for (const Span& s : held) {
        if (s.begin - cursor >= tolerance)
            spans.push_back(Span{cursor, s.begin, true});
        spans.push_back(s);
        cursor = s.end;
    }
    if (to - cursor >= tolerance)
        spans.push_back(Span{cursor, to, true});
    return StoreResult::kOk;
}

} // namespace kel::extract
