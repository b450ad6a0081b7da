// The write path's state, made explicit: the block being written and each chunk of it,
// handed to every index and header operation instead of fields that the chunk loop
// rewrites.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "config/channel_key.h"
#include "store/data_files.h"

namespace kel {

// Where the samples of a disk-loop and of a segment file begin, and the longest span one
// index row covers (seconds).
inline constexpr int64_t kLoopDataOffset = 1024;
inline constexpr int64_t kSegmentDataOffset = 512;
inline constexpr double kRowLength = 3600.0;

// What every chunk of one block shares: the channel and how its rows are written.
struct BlockRecord {
    std::string station;
    std::string channel;
    std::string lcode; // empty or "??": the channel has none
    std::string creator;
    double sps = 20.0; // truncated to 4 decimals
    double calib = 0;
    double calper = 0;

    bool HasLocationCode() const { return !lcode.empty() && lcode != "??"; }
    // The channel as the store's maps key it (the location code as given).
    ChannelKey Key() const { return {station, lcode, channel}; }
};

// One chunk of a block: at most one row length of samples in one file.
struct Chunk {
    const BlockRecord& block;
    double begin = 0;    // first sample, seconds since 1970
    double duration = 0; // seconds
    StoredPath path;     // the file
    int64_t offset = 0;  // byte offset of the first sample in the file
};

} // namespace kel
