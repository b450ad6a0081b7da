// DecodeSeedPacket throughput on 512-byte records of a realistic signal (random walk plus
// a 1 Hz sine at 100 samples per second), Steim2, Steim1 and int32, each record matched
// against a GroupList of 300 channels. With libmseed present, its msr_unpack decodes the
// same records in the same run for comparison.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "config/group_list.h"
#include "mseed_build/mseed_record_builder.h"
#include "proto/decode/mseed.h"
#include "proto/sample_block.h"

#ifdef KEL_HAVE_LIBMSEED
#include <libmseed.h>
#endif

namespace kel {
namespace {

constexpr int kStations = 100;
constexpr const char* kChannels[] = {"BHZ", "BHN", "BHE"};
constexpr int kRecords = 300;

std::string StationName(int i) {
    std::string name = std::to_string(100 + i);
    name.insert(name.begin(), 'S');
    return name;
}

const GroupList& Groups() {
    static const std::unique_ptr<GroupList> groups = [] {
        auto list = std::make_unique<GroupList>();
        for (int s = 0; s < kStations; ++s) {
            GroupEntry group;
            group.station = StationName(s);
            group.lcode = "00";
            group.network = "XX";
            const int index = list->AddGroup(std::move(group));
            for (const char* code : kChannels) {
                list->AddChannel(index, code);
            }
        }
        return list;
    }();
    return *groups;
}

// SeedLink packets, one per configured channel in turn, each holding the next stretch of
// that channel's signal.
struct RecordSet {
    std::vector<std::array<uint8_t, mseed_build::kSeedLinkPacketBytes>> packets;
    int64_t samples = 0;
};

RecordSet MakeRecords(mseed_build::MseedEncoding encoding) {
    RecordSet set;
    std::mt19937 random(42);
    std::normal_distribution<double> step(0.0, 30.0);
    double walk = 0;
    int64_t t = 0;
    std::vector<int32_t> signal;
    auto extend = [&](size_t count) {
        while (signal.size() < count) {
            walk += step(random);
            const double sine = 2000.0 * std::sin(2.0 * M_PI * static_cast<double>(t++) / 100.0);
            signal.push_back(static_cast<int32_t>(std::lround(walk + sine)));
        }
    };
    size_t position = 0;
    for (int r = 0; r < kRecords; ++r) {
        extend(position + 1000);
        mseed_build::MseedRecordSpec spec;
        spec.sequence = r;
        spec.station = StationName((r * 37) % kStations);
        spec.channel = kChannels[r % 3];
        spec.location = "00";
        spec.network = "XX";
        spec.encoding = encoding;
        spec.startTime = 1500000000.0 + static_cast<double>(position) / 100.0;
        const mseed_build::MseedRecord record =
            mseed_build::BuildMseedRecord(spec, std::span<const int32_t>(signal).subspan(position));
        position += static_cast<size_t>(record.samples);
        set.samples += record.samples;
        set.packets.push_back(mseed_build::SeedLinkPacket(record.bytes, r));
    }
    return set;
}

void BM_DecodeSeedPacket(benchmark::State& state, mseed_build::MseedEncoding encoding) {
    const RecordSet set = MakeRecords(encoding);
    const GroupList& groups = Groups();
    auto block = std::make_unique<SampleBlock>();
    block->kind = ServerKind::kSeed;
    std::array<uint8_t, 2048> receive{};
    size_t next = 0;
    int64_t records = 0;
    int64_t rejected = 0;
    for (auto _ : state) {
        // The reader fills the receive buffer anew for every record; the decoder converts
        // big-endian words in place.
        std::memcpy(receive.data(), set.packets[next].data(), mseed_build::kSeedLinkPacketBytes);
        const bool accepted = DecodeSeedPacket(std::span(receive).first(mseed_build::kSeedLinkPacketBytes),
                                               *block, groups.index(), nullptr);
        rejected += accepted ? 0 : 1;
        benchmark::DoNotOptimize(block->floatSamples[0]);
        next = next + 1 == set.packets.size() ? 0 : next + 1;
        ++records;
    }
    if (rejected != 0) {
        state.SkipWithError("records rejected");
    }
    const double perRecord = static_cast<double>(set.samples) / kRecords;
    state.SetItemsProcessed(records);
    state.counters["samples/s"] =
        benchmark::Counter(perRecord * static_cast<double>(records), benchmark::Counter::kIsRate);
    state.counters["samples/record"] = perRecord;
}
BENCHMARK_CAPTURE(BM_DecodeSeedPacket, steim2, mseed_build::MseedEncoding::kSteim2);
BENCHMARK_CAPTURE(BM_DecodeSeedPacket, steim1, mseed_build::MseedEncoding::kSteim1);
BENCHMARK_CAPTURE(BM_DecodeSeedPacket, int32, mseed_build::MseedEncoding::kInt32);

// The channel match alone, for its share of the decode.
void BM_FindChannel(benchmark::State& state) {
    const GroupList& groups = Groups();
    std::vector<std::string> stations;
    for (int s = 0; s < kStations; ++s) {
        stations.push_back(StationName((s * 37) % kStations));
    }
    size_t next = 0;
    for (auto _ : state) {
        const ChannelRef ref = groups.FindChannel(stations[next], "00", kChannels[next % 3], "XX");
        benchmark::DoNotOptimize(ref);
        next = next + 1 == stations.size() ? 0 : next + 1;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FindChannel);

#ifdef KEL_HAVE_LIBMSEED
// libmseed 2's msr_unpack with data, as a reference: header, blockettes and samples as
// 32-bit integers, the MSRecord reused between records.
void BM_LibmseedUnpack(benchmark::State& state, mseed_build::MseedEncoding encoding) {
    const RecordSet set = MakeRecords(encoding);
    MSRecord* msr = nullptr;
    std::array<uint8_t, 2048> receive{};
    size_t next = 0;
    int64_t records = 0;
    int64_t failed = 0;
    for (auto _ : state) {
        std::memcpy(receive.data(), set.packets[next].data(), mseed_build::kSeedLinkPacketBytes);
        const int result = msr_unpack(reinterpret_cast<char*>(receive.data()) + 8,
                                      mseed_build::kMseedRecordBytes, &msr, 1, 0);
        failed += result == MS_NOERROR ? 0 : 1;
        benchmark::DoNotOptimize(msr->datasamples);
        next = next + 1 == set.packets.size() ? 0 : next + 1;
        ++records;
    }
    msr_free(&msr);
    if (failed != 0) {
        state.SkipWithError("msr_unpack failed");
    }
    const double perRecord = static_cast<double>(set.samples) / kRecords;
    state.SetItemsProcessed(records);
    state.counters["samples/s"] =
        benchmark::Counter(perRecord * static_cast<double>(records), benchmark::Counter::kIsRate);
    state.counters["samples/record"] = perRecord;
}
BENCHMARK_CAPTURE(BM_LibmseedUnpack, steim2, mseed_build::MseedEncoding::kSteim2);
BENCHMARK_CAPTURE(BM_LibmseedUnpack, steim1, mseed_build::MseedEncoding::kSteim1);
BENCHMARK_CAPTURE(BM_LibmseedUnpack, int32, mseed_build::MseedEncoding::kInt32);
#endif

} // namespace
} // namespace kel
