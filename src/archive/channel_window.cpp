#include "archive/channel_window.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "archive/time_text.h"
#include "store/data_files.h"
#include "util/text.h"

namespace kel::extract {

namespace {

// A row may claim at most this many samples: beyond it the count is no exact double and
// its bytes no file offset.
constexpr double kMaxRowSamples = 0x1p53;
// A file is read this many bytes at a time, so that memory follows what it holds, not
// what its row claims.
constexpr int64_t kChunkBytes = 4 * 64 * 1024;

// Samples a row holds: its duration times its rate, to the nearest sample.
int64_t RowSamples(const FilelistRow& row) {
    return static_cast<int64_t>(std::llround(row.tqty * row.sps));
}

// Why the numbers of a row cannot describe samples in a file, or "" when they can.
std::string RowFault(const FilelistRow& row) {
    if (!std::isfinite(row.tbegin) || !std::isfinite(row.tqty) || !std::isfinite(row.sps) ||
        row.tqty < 0)
        return FormatText("its TBEGIN %g, TQTY %g or SPS %g is no time, duration and rate",
                          row.tbegin, row.tqty, row.sps);
    if (row.tqty * row.sps > kMaxRowSamples)
        return FormatText("it claims %.0f samples", row.tqty * row.sps);
    if (row.foff < 0)
        return FormatText("its FOFF %lld is negative", static_cast<long long>(row.foff));
    return "";
}

// The row's begin as the messages name it; a begin no calendar holds as a number.
std::string RowTime(const FilelistRow& row) {
    return std::fabs(row.tbegin) < 1e11 ? IsoTime(row.tbegin) : FormatText("%g", row.tbegin);
}

// Index of the first sample of a series starting at start that lies at or after t, from
// 0 to limit.
int64_t FirstSampleFrom(double start, double sps, double t, int64_t limit) {
    // A sample within a hundredth of an interval of t counts as at t: the index keeps
    // times to four decimals.
    const double index = std::ceil((t - start) * sps - 0.01);
    return static_cast<int64_t>(std::clamp(index, 0.0, static_cast<double>(limit)));
}

// Reads into out the little-endian floats of path that samples first to first + count of
// a row at byte foff (not negative) stand for, as far as the file holds them. Returns the
// size of the file in bytes, or -1 when it does not open.
int64_t ReadFloats(const std::string& path, int64_t foff, int64_t first, int64_t count,
                   std::vector<float>& out) {
    out.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return -1;
    }
    const int64_t size = st.st_size;
    // Offsets are compared with the file size before any sum: foff + 4 * first then lies
    // within the file.
    const int64_t held = foff <= size ? (size - foff) / 4 : 0;
    const int64_t want = held > first ? std::min(count, held - first) : 0;
    const int64_t wantBytes = 4 * want;
    int64_t got = 0;
    while (got < wantBytes) {
        const int64_t chunk = std::min(wantBytes - got, kChunkBytes);
        out.resize(static_cast<size_t>((got + chunk + 3) / 4));
        const ssize_t n = ::pread(fd, reinterpret_cast<unsigned char*>(out.data()) + got,
                                  static_cast<size_t>(chunk), foff + 4 * first + got);
        if (n <= 0)
            break;
        got += n;
    }
    ::close(fd);
    out.resize(static_cast<size_t>(got / 4));
    if constexpr (std::endian::native == std::endian::big) {
        for (float& v : out) {
            uint32_t w;
            std::memcpy(&w, &v, 4);
            w = __builtin_bswap32(w);
            std::memcpy(&v, &w, 4);
        }
    }
    return size;
}

} // namespace

std::string ChannelName(const ChannelId& id) {
    const std::string lc = id.location.empty() ? "??" : id.location;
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
        const std::string path = store.FullPath(row.cpath).text;
        if (const std::string fault = RowFault(row); !fault.empty()) {
            out.problems.push_back(FormatText("the row at %s for file %s is refused: %s",
                                              RowTime(row).c_str(), path.c_str(), fault.c_str()));
            continue;
        }
        const int64_t count = RowSamples(row);
        // Only the part of the row inside the window, and after what is read already.
        double from_t = from;
        if (!out.runs.empty() && out.runs.back().sps == row.sps)
            from_t = std::max(from_t, out.runs.back().End());
        const int64_t first = FirstSampleFrom(row.tbegin, row.sps, from_t, count);
        const int64_t last = FirstSampleFrom(row.tbegin, row.sps, to, count);
        if (first >= last)
            continue;
        // A row may name any file the user can read; only the archive's are read.
        if (!ResolvesInside(store.DataDir(), path)) {
            out.problems.push_back(
                FormatText("file %s of the row at %s lies outside the data directory, not read",
                           path.c_str(), IsoTime(row.tbegin).c_str()));
            out.outsideRows = true;
            continue;
        }
        const int64_t fileBytes = ReadFloats(path, row.foff, first, last - first, samples);
        if (fileBytes < 0) {
            out.problems.push_back(FormatText("file %s of the row at %s is missing", path.c_str(),
                                              IsoTime(row.tbegin).c_str()));
            continue;
        }
        if (row.foff > fileBytes) {
            out.problems.push_back(FormatText(
                "the row at %s for file %s is refused: its FOFF %lld lies past the end of the "
                "file (%lld bytes)",
                RowTime(row).c_str(), path.c_str(), static_cast<long long>(row.foff),
                static_cast<long long>(fileBytes)));
            continue;
        }
        const int64_t got = static_cast<int64_t>(samples.size());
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
                            std::vector<Span>& spans, std::vector<std::string>& problems) {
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
        const std::string path = store.FullPath(row.cpath).text;
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            problems.push_back(FormatText("file %s of the row at %s is missing", path.c_str(),
                                          IsoTime(row.tbegin).c_str()));
            continue;
        }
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
