// Sends the records of the channels one client asked for: each channel from its first
// record on, all channels in time order, a record once its last sample time has passed,
// with the fault options of the simulator.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "sim/preloaded_records.h"
#include "sim/sim_options.h"

namespace kel::sim {

struct ChannelStream {
    const SimChannel* channel = nullptr;
    // Index of the next record to send.
    int64_t next = 0;
    // Index of the first record not to send.
    int64_t stop = INT64_MAX;
};

// Returns the stream of channel that begins at the record containing start (or, when
// start is negative, at the --backfill-from time or now) and ends before --end.
ChannelStream MakeStream(const SimOptions& options, const SimChannel& channel, double start);

// Sends the records of streams (made by MakeStream from options' channels) over socket, as SeedLink
// packets (SeedLink 4 "SE" packets when seedLink4, of miniSEED 3 records with --format mseed3)
// or bare records, until the client leaves, a send fails, --close-after is reached or stop
// is set; the data records preloaded holds come from there, the others are built. Returns the
// number of data records sent.
int64_t SendRecords(int socket, std::vector<ChannelStream> streams, const SimOptions& options,
                    const PreloadedRecords& preloaded, const std::atomic<bool>& stop,
                    bool seedLink4 = false);

} // namespace kel::sim
