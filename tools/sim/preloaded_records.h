// The data records of every channel over the --backfill-from .. --end window, built once
// before the simulator listens, so that a backfill goes out from memory as a real server
// sends what it holds, instead of being encoded record by record while the client waits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "proto/decode/mseed.h"
#include "sim/sim_options.h"

namespace kel::sim {

// Most bytes of records --preload holds.
inline constexpr double kMostPreloadBytes = 4.0 * 1024 * 1024 * 1024;

// Returns about how many bytes the records of options' window take (a record or two per
// channel more than exact), computed without building or indexing them, so that an absurd
// window is refused before anything is allocated.
double PreloadBytes(const SimOptions& options);

class PreloadedRecords {
public:
    // Records built per task: the unit of work shared out among the threads.
    static constexpr int64_t kChunkRecords = 1024;

    // Holds nothing.
    PreloadedRecords() = default;

    // Returns the records of options' window: for every configured channel, from the
    // record that contains --backfill-from up to the last that starts before --end, as
    // BuildChannelRecord builds them (none unless both are set). Built on threads threads (0: one
    // per core), in runs of chunkRecords records. Throws std::bad_alloc when memory runs out.
    static PreloadedRecords Build(const SimOptions& options, unsigned threads = 0,
                                  int64_t chunkRecords = kChunkRecords);

    // Returns the kFixedRecordSize bytes of record k of configured channel index
    // (options.channels[index]), or nullptr when it is not held.
    const uint8_t* Find(size_t index, int64_t k) const {
        if (index >= channels_.size())
            return nullptr;
        const Channel& channel = channels_[index];
        if (k < channel.first || k >= channel.stop)
            return nullptr;
        return channel.bytes.get() + static_cast<size_t>(k - channel.first) * kFixedRecordSize;
    }

    // Returns the number of records held.
    int64_t records() const;

private:
    struct Channel {
        int64_t first = 0; // index of the first record held
        int64_t stop = 0;  // index of the first record not held
        std::unique_ptr<uint8_t[]> bytes;
    };

    std::vector<Channel> channels_;
};

} // namespace kel::sim
