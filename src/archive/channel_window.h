// The samples of one channel in a time window, read back through the FILELIST rows
// and the disk-loop and segment files they point at, and the spans the rows cover.
#pragma once

#include <string>
#include <vector>

#include "store/data_store.h"

namespace kel::extract {

struct ChannelId {
    std::string network;
    std::string station;
    std::string channel;
    std::string location; // empty or "??": none
};

// "NET.STA.CHAN.LC" as the logger's log names a channel: "??" for no location.
std::string ChannelName(const ChannelId& id);

// Samples without a gap: sample k lies at start + k / sps.
struct TraceRun {
    double start = 0;
    double sps = 0;
    std::vector<float> samples;
    double End() const { return start + static_cast<double>(samples.size()) / sps; }
};

// A stretch of time with data, or a gap between two of them.
struct Span {
    double begin = 0;
    double end = 0;
    bool gap = false;
};

struct WindowData {
    std::vector<TraceRun> runs;
    // One line per row whose file is missing, shorter than the row says or outside the
    // data directory, or whose numbers cannot describe samples in a file.
    std::vector<std::string> problems;
    // Whether a row was skipped because its file lies outside the data directory.
    bool outsideRows = false;
};

// Reads the samples of id in [from, to) into out, in time order; a later row that
// overlaps samples already read gives only its newer ones; a file is read only as far
// as it holds samples, whatever its row claims. Returns kOk, or
// kDbError when the rows cannot be read.
StoreResult ReadChannelWindow(DataStore& store, const ChannelId& id, double from, double to,
                              WindowData& out);

// Fills spans with what the rows of id hold in [from, to): data spans and the gaps
// between them (also before the first and after the last). Rows that continue each
// other within 1.5 sample intervals form one span; a row whose file is missing holds
// nothing and adds a line to problems. Returns kOk or kDbError.
StoreResult ChannelCoverage(DataStore& store, const ChannelId& id, double from, double to,
                            std::vector<Span>& spans, std::vector<std::string>& problems);

} // namespace kel::extract
