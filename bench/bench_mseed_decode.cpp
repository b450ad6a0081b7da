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
#include <span>
#include <string>
#include <utility>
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
    std::vector<std::array<uint8_t, kSeedLinkPacketSize>> packets;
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

// Hands out the packets of a set in turn, each copied into the receive buffer as the reader
// fills it anew for every record (the decoders convert big-endian words in place), and
// reports what was decoded.
class Replay {
public:
    explicit Replay(RecordSet set) : set_(std::move(set)) {}

    // Returns the next packet, in the receive buffer.
    std::span<uint8_t> Next() {
        std::memcpy(receive_.data(), set_.packets[next_].data(), kSeedLinkPacketSize);
        next_ = next_ + 1 == set_.packets.size() ? 0 : next_ + 1;
        ++records_;
        return std::span(receive_).first(kSeedLinkPacketSize);
    }
    // Counts the record last handed out as not decoded.
    void Fail() { ++failures_; }

    // Records as items, samples per second and per record; an error when any failed.
    void Report(benchmark::State& state, const char* failure) const {
        if (failures_ != 0) {
            state.SkipWithError(failure);
        }
        const double perRecord = static_cast<double>(set_.samples) / kRecords;
        state.SetItemsProcessed(records_);
        state.counters["samples/s"] = benchmark::Counter(perRecord * static_cast<double>(records_),
                                                         benchmark::Counter::kIsRate);
        state.counters["samples/record"] = perRecord;
    }

private:
    RecordSet set_;
    std::array<uint8_t, 2048> receive_{};
    size_t next_ = 0;
    int64_t records_ = 0;
    int64_t failures_ = 0;
};

void BM_DecodeSeedPacket(benchmark::State& state, mseed_build::MseedEncoding encoding) {
    Replay replay(MakeRecords(encoding));
    const GroupList& groups = Groups();
    auto block = std::make_unique<SampleBlock>();
    block->kind = ServerKind::kSeed;
    for (auto _ : state) {
        if (!DecodeSeedPacket(replay.Next(), *block, groups.index(), nullptr)) {
            replay.Fail();
        }
        benchmark::DoNotOptimize(block->floatSamples[0]);
    }
    replay.Report(state, "records rejected");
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
    Replay replay(MakeRecords(encoding));
    MSRecord* msr = nullptr;
    for (auto _ : state) {
        const std::span<uint8_t> packet = replay.Next();
        if (msr_unpack(reinterpret_cast<char*>(packet.data()) + 8, kFixedRecordSize, &msr, 1, 0) !=
            MS_NOERROR) {
            replay.Fail();
        }
        benchmark::DoNotOptimize(msr->datasamples);
    }
    msr_free(&msr);
    replay.Report(state, "msr_unpack failed");
}
BENCHMARK_CAPTURE(BM_LibmseedUnpack, steim2, mseed_build::MseedEncoding::kSteim2);
BENCHMARK_CAPTURE(BM_LibmseedUnpack, steim1, mseed_build::MseedEncoding::kSteim1);
BENCHMARK_CAPTURE(BM_LibmseedUnpack, int32, mseed_build::MseedEncoding::kInt32);
#endif

} // namespace
} // namespace kel
