/*
 * Maps between time and record number for a simulated channel and builds the records themselves.
 * Sample 0 lies at time 0 and record k starts at sample k times the samples per record, so a
 * record follows from its number without a look at the ones before it. The public builders go
 * through the Build template, which fills the samples from the waveform, describes the record and
 * calls the record builder it was given. The fault variants either change the channel or the time
 * before that call, or patch bytes of the finished record after it.
 */
#include "sim/channel_records.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace kel::sim {

namespace {

// Seconds per sample for rates below one sample per second (a whole number), else 0.
int64_t Period(const SimChannel& channel) {
    // A rateFactor of -10 gives 10 seconds per sample; a positive one gives 0, which sends the
    // callers to channel.rate instead.
    return channel.rateFactor < 0 ? -int64_t{channel.rateFactor} : 0;
}

// Returns the index of the sample at or before time.
int64_t SampleAt(const SimChannel& channel, double time) {
    const int64_t period = Period(channel);
    // Floor rounds down for negative times too, where a plain cast would round towards zero.
    return static_cast<int64_t>(
        std::floor(period > 0 ? time / static_cast<double>(period) : time * channel.rate));
}

// The most samples of any record: the data bytes of the longest record as 32-bit integers
// or Steim words.
constexpr int kMostSamples = (kMaxSeedRecordLength - 64) / 64 * 15 * 4;

// Builds data record k of channel (moved by shift seconds) with build, a record builder of
// mseed_build taking the record's description and its samples.
template <typename BuildRecord>
auto Build(const SimOptions& options, const SimChannel& channel, WaveformStream& waveform,
           int64_t k, double shift, BuildRecord build) {
    // The limit keeps the span inside the fixed buffer below. The start time further down uses the
    // same count, so samples and time stay in step.
    const int count = std::min(options.recordSamples, kMostSamples);
    std::array<int32_t, kMostSamples> buffer;
    const std::span<int32_t> samples = std::span(buffer).first(static_cast<size_t>(count));
    waveform.Fill(k * count, samples);
    mseed_build::MseedRecordSpec spec;
    // The sequence runs from 1 to 999999 and then starts again at 1, which keeps it within the six
    // digits of the SEED header: k = 999998 gives 999999, k = 999999 gives 1.
    spec.sequence = static_cast<int>(k % 999999) + 1;
    spec.station = channel.station;
    spec.location = channel.location;
    spec.channel = channel.channel;
    spec.network = channel.network;
    spec.startTime = RecordStart(channel, count, k) + shift;
    spec.rateFactor = channel.rateFactor;
    spec.rateMultiplier = channel.rateMultiplier;
    spec.encoding = options.encoding;
    spec.bigEndian = options.bigEndian;
    // The builder keeps just the leading samples that fit. The next record still starts count
    // samples on, so a count too large for the record leaves a gap between records.
    return build(spec, std::span<const int32_t>(samples));
}

mseed_build::MseedRecord Build(const SimOptions& options, const SimChannel& channel,
                               WaveformStream& waveform, int64_t k, double shift) {
    return Build(options, channel, waveform, k, shift, mseed_build::BuildMseedRecord);
}

} // namespace

// With a period the product stays in whole numbers until the end: period 10, 100 samples per
// record and k = 3 give 3000 seconds. At 100 samples per second and 400 per record, k = 3 gives
// 12.
double RecordStart(const SimChannel& channel, int recordSamples, int64_t k) {
    const int64_t first = k * recordSamples;
    const int64_t period = Period(channel);
    return period > 0 ? static_cast<double>(first * period)
                      : static_cast<double>(first) / channel.rate;
}

int64_t RecordContaining(const SimChannel& channel, int recordSamples, double time) {
    // Times before 0 count as record 0. At 100 samples per second and 400 per record, time 12.5 is
    // sample 1250, in record 3.
    return std::max<int64_t>(0, SampleAt(channel, time)) / recordSamples;
}

int64_t FirstRecordFrom(const SimChannel& channel, int recordSamples, double time) {
    const int64_t k = RecordContaining(channel, recordSamples, time);
    // A record that starts exactly at time is taken; otherwise the next one is. With the numbers
    // above, 12.0 gives record 3 and 12.5 gives record 4.
    return RecordStart(channel, recordSamples, k) < time ? k + 1 : k;
}

mseed_build::MseedRecord BuildChannelRecord(const SimOptions& options, const SimChannel& channel,
                                            WaveformStream& waveform, int64_t k) {
    return Build(options, channel, waveform, k, 0);
}

mseed_build::MseedRecord BuildExtraRecord(const SimOptions& options, const SimChannel& channel,
                                          WaveformStream& waveform, int64_t k, ExtraRecord kind) {
    switch (kind) {
    case ExtraRecord::kHeartbeat: {
        mseed_build::MseedRecord record = Build(options, channel, waveform, k, 0);
        mseed_build::PutRecord16(record.bytes, 46, 0, options.bigEndian);
        return record;
    }
    case ExtraRecord::kCorrupt: {
        mseed_build::MseedRecord record = Build(options, channel, waveform, k, 0);
        // Zeroed Steim frames have control words that announce no differences, while the header
        // still claims its samples. The header and blockettes end before byte 64 and stay as
        // built.
        if (options.encoding == mseed_build::MseedEncoding::kInt32)
            record.bytes[6] = 'M'; // 32-bit integers always decode; the header cannot
        else
            std::fill(record.bytes.begin() + 64, record.bytes.end(), uint8_t{0});
        return record;
    }
    case ExtraRecord::kForeign: {
        SimChannel foreign = channel;
        foreign.channel = "ZZZ";
        // The waveform is made from the changed codes; the one passed in belongs to the real
        // channel and is not used here.
        WaveformStream other(options.seed, foreign.station, foreign.channel);
        return Build(options, foreign, other, k, 0);
    }
    case ExtraRecord::kControlCodes: {
        SimChannel hostile = channel;
        // The codes are 2, 5 and 3 bytes long and so fill their SEED fields exactly. The station
        // is the terminal sequence that clears the screen, followed by a bell.
        hostile.network = "\xff\x7f";
        hostile.station = "\x1b[2J\a";
        hostile.channel = "\r\nZ";
        WaveformStream other(options.seed, hostile.station, hostile.channel);
        return Build(options, hostile, other, k, 0);
    }
    case ExtraRecord::kFuture:
        // Just the start time moves; the samples are those of data record k.
        return Build(options, channel, waveform, k, options.futureShift);
    }
    return {};
}

mseed_build::MseedRecord BuildUnrequestedRecord(const SimOptions& options,
                                                const SimChannel& channel, int64_t k,
                                                int64_t number) {
    SimChannel other = channel;
    char station[8];
    // The remainder keeps the code to the five characters of a SEED station field: number 12345
    // gives U2345.
    std::snprintf(station, sizeof station, "U%04d", static_cast<int>(number % 10000));
    other.station = station;
    WaveformStream waveform(options.seed, other.station, other.channel);
    return Build(options, other, waveform, k, 0);
}

int DataRecordBytes(const SimOptions& options, int64_t k) {
    const std::vector<int>& lengths = options.recordBytes;
    // The lengths repeat in order: with 512 and 4096, even k gives 512 and odd k gives 4096.
    return lengths.empty() ? kFixedRecordSize
                           : lengths[static_cast<size_t>(k % static_cast<int64_t>(lengths.size()))];
}

std::vector<uint8_t> BuildChannelRecordOfLength(const SimOptions& options,
                                                const SimChannel& channel, WaveformStream& waveform,
                                                int64_t k) {
    const int length = DataRecordBytes(options, k);
    // Build passes on just the description and the samples, so the lambda carries the length. The
    // record builder rounds a length that is not a power of two up to the next one.
    return Build(options, channel, waveform, k, 0,
                 [length](const mseed_build::MseedRecordSpec& spec,
                          std::span<const int32_t> samples) {
                     return mseed_build::BuildMseedRecordOfLength(spec, samples, length);
                 })
        .bytes;
}

std::vector<uint8_t> BuildOversizedRecord(const SimOptions& options, const SimChannel& channel,
                                          WaveformStream& waveform, int64_t k) {
    mseed_build::MseedRecord record = Build(options, channel, waveform, k, 0);
    // Blockette 1000 starts at byte 48, and its seventh byte holds the record length as a power of
    // two.
    record.bytes[54] = 13; // 2^13 bytes
    std::vector<uint8_t> bytes(record.bytes.begin(), record.bytes.end());
    while (bytes.size() < kOversizedRecordBytes)
        bytes.push_back(record.bytes[64 + (bytes.size() - 64) % (kFixedRecordSize - 64)]);
    return bytes;
}

} // namespace kel::sim
