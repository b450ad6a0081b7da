/*
 * Builds all data records of a bounded backfill in memory before they are needed, using several
 * threads. Each channel gets one contiguous buffer of fixed-size records, and its range is cut
 * into chunks that the threads claim from a shared atomic counter. The buffers and the chunk list
 * are complete before a thread starts, and chunks cover separate bytes, so the counter is the only
 * thing that needs synchronizing.
 */
#include "sim/preloaded_records.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "sim/channel_records.h"
#include "sim/waveform_stream.h"

namespace kel::sim {

double PreloadBytes(const SimOptions& options) {
    if (!options.backfillFrom || !options.end)
        return 0;
    const double seconds = std::max(0.0, *options.end - *options.backfillFrom);
    double records = 0;
    // The 2 allows for partly covered records at both ends. At 100 samples per second, 60 seconds
    // in records of 500 samples give 12 + 2 = 14.
    for (const SimChannel& channel : options.channels)
        records += seconds * channel.rate / options.recordSamples + 2;
    return records * kFixedRecordSize;
}

PreloadedRecords PreloadedRecords::Build(const SimOptions& options, unsigned threads,
                                         int64_t chunkRecords) {
    struct Chunk {
        size_t index;
        int64_t first;
        int64_t stop;
    };
    PreloadedRecords held;
    std::vector<Chunk> chunks;
    const int count = options.recordSamples;
    for (size_t index = 0; index < options.channels.size(); ++index) {
        const SimChannel& channel = options.channels[index];
        Channel& records = held.channels_.emplace_back();
        if (options.backfillFrom && options.end) {
            records.first = RecordContaining(channel, count, *options.backfillFrom);
            // An end before the start yields an empty range instead of a negative count.
            records.stop = std::max(records.first, FirstRecordFrom(channel, count, *options.end));
        }
        // Not zeroed: every byte is written by the threads below.
        records.bytes = std::make_unique_for_overwrite<uint8_t[]>(
            static_cast<size_t>(records.stop - records.first) * kFixedRecordSize);
        // The last chunk may be shorter: records 10 to 24 in chunks of 10 become 10 to 19 and 20
        // to 24. chunkRecords must be positive for the loop to advance.
        for (int64_t k = records.first; k < records.stop; k += chunkRecords)
            chunks.push_back({index, k, std::min(records.stop, k + chunkRecords)});
    }

    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t i; (i = next.fetch_add(1)) < chunks.size();) {
            const Chunk& chunk = chunks[i];
            const SimChannel& channel = options.channels[chunk.index];
            const Channel& records = held.channels_[chunk.index];
            // A waveform of its own per chunk: it starts at any sample index.
            WaveformStream waveform(options.seed, channel.station, channel.channel);
            uint8_t* out = records.bytes.get() +
                           static_cast<size_t>(chunk.first - records.first) * kFixedRecordSize;
            for (int64_t k = chunk.first; k < chunk.stop; ++k, out += kFixedRecordSize)
                std::memcpy(out, BuildChannelRecord(options, channel, waveform, k).bytes.data(),
                            kFixedRecordSize);
        }
    };
    const unsigned wanted =
        threads > 0 ? threads : std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::jthread> workers;
    // Starts at 1 because the calling thread takes a share too; there are never more threads than
    // chunks.
    for (size_t i = 1; i < std::min<size_t>(wanted, chunks.size()); ++i)
        workers.emplace_back(work);
    work();
    workers.clear(); // joins them before held moves
    return held;
}

int64_t PreloadedRecords::records() const {
    int64_t total = 0;
    for (const Channel& channel : channels_)
        total += channel.stop - channel.first;
    return total;
}

} // namespace kel::sim
