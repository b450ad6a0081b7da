// The simulator's preloaded records are byte for byte the records it builds one by one,
// across the boundaries of the runs its threads build, and cover exactly the window from
// the record that contains --backfill-from to the last that starts before --end.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "sim/channel_records.h"
#include "sim/preloaded_records.h"
#include "sim/sim_options.h"
#include "sim/waveform_stream.h"

namespace kel {
namespace {

// Parses simulator options for each case, has PreloadedRecords::Build make the records in short
// runs, and compares them with records built in sequence from a single stream. For every channel
// the walk starts at the record containing the window's start and goes up one index at a time,
// with look-ups just outside both ends. The final total ties the channels together. A second test
// covers a window that ends before it begins.
struct PreloadCase {
    const char* name;
    std::vector<std::string_view> args;
    unsigned threads;
    // Kept small so that each channel's window spans more than three runs. In the second case 100
    // samples at 40 per second last 2.5 s, so 300 s give about 120 records against runs of 5.
    int64_t chunkRecords;
};

TEST(PreloadedRecordsTest, HoldsTheRecordsBuiltOneByOneOverTheWindow) {
    const PreloadCase cases[] = {
        {"steim2 big-endian, two rates",
         {"--station", "XX.ABC:00:BHZ,BHN@100", "--station", "XX.DEF:HHZ@20", "--seed", "7",
          "--backfill-from", "1700000000.5", "--end", "1700000600"},
         3,
         7},
        {"steim1 little-endian, short records",
         {"--station", "XX.ABC:BHZ@40", "--encoding", "steim1", "--order", "little",
          "--record-samples", "100", "--backfill-from", "1700000000", "--end", "1700000300"},
         2,
         5},
        {"int32, one sample per 10 s",
         {"--station", "XX.ABC:LHZ@0.1", "--encoding", "int32", "--backfill-from", "1700000005",
          "--end", "1700040000"},
         0,
         4},
    };
    for (const PreloadCase& c : cases) {
        SCOPED_TRACE(c.name);
        sim::SimOptions options;
        // The parser returns an error text, empty on success. Every case must give both
        // --backfill-from and --end, as the optionals are dereferenced below without a check.
        ASSERT_EQ(sim::ParseSimOptions(c.args, options), "");
        const sim::PreloadedRecords held =
            sim::PreloadedRecords::Build(options, c.threads, c.chunkRecords);
        const int count = options.recordSamples;
        int64_t total = 0;
        for (size_t index = 0; index < options.channels.size(); ++index) {
            const sim::SimChannel& channel = options.channels[index];
            SCOPED_TRACE(channel.channel);
            const int64_t first = sim::RecordContaining(channel, count, *options.backfillFrom);
            // These two checks pin down the first index without using Build: the record starts at
            // or before the window's start, and the next one starts after it.
            ASSERT_LE(sim::RecordStart(channel, count, first), *options.backfillFrom);
            ASSERT_GT(sim::RecordStart(channel, count, first + 1), *options.backfillFrom);
            EXPECT_EQ(held.Find(index, first - 1), nullptr);
            // One stream through the window, as a client's stream is built without them.
            sim::WaveformStream waveform(options.seed, channel.station, channel.channel);
            // Declared outside the loop because its final value, the first index past the window,
            // is looked up afterwards.
            int64_t k = first;
            for (; sim::RecordStart(channel, count, k) < *options.end; ++k) {
                const uint8_t* record = held.Find(index, k);
                ASSERT_NE(record, nullptr) << "record " << k;
                const auto built = sim::BuildChannelRecord(options, channel, waveform, k);
                // std::equal takes its length from the built record and reads that many bytes
                // through the held pointer, so the null check above must stop the test first.
                ASSERT_TRUE(std::equal(built.bytes.begin(), built.bytes.end(), record))
                    << "record " << k << ", " << k - first << " into the window";
            }
            EXPECT_EQ(held.Find(index, k), nullptr) << "the first record at or after --end";
            ASSERT_GT(k - first, 3 * c.chunkRecords) << "the window spans several runs";
            total += k - first;
        }
        EXPECT_EQ(held.Find(options.channels.size(), 0), nullptr);
        // The look-ups cannot reveal surplus records further outside the window, but the total
        // over all channels does.
        EXPECT_EQ(held.records(), total);
    }
}

TEST(PreloadedRecordsTest, HoldsNothingForAnEmptyWindow) {
    sim::SimOptions options;
    ASSERT_EQ(sim::ParseSimOptions({"--station", "XX.ABC:BHZ@100", "--backfill-from", "1700000000",
                                    "--end", "1600000000"},
                                   options),
              "");
    // Built with the default thread count and run length.
    const sim::PreloadedRecords held = sim::PreloadedRecords::Build(options);
    EXPECT_EQ(held.records(), 0);
    EXPECT_EQ(
        held.Find(0, sim::RecordContaining(options.channels[0], options.recordSamples, 1700000000)),
        nullptr);
}

} // namespace
} // namespace kel
