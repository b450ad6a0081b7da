// The records of one simulated channel: record k holds samples k*R .. k*R+R-1 of the
// channel's waveform (R = recordSamples), so every record starts where the one before it
// ended; and the extra records the fault options insert.
#pragma once

#include <cstdint>
#include <vector>

#include "mseed_build/mseed_record_builder.h"
#include "sim/sim_options.h"
#include "sim/waveform_stream.h"

namespace kel::sim {

// Kinds of records sent besides the data records.
enum class ExtraRecord {
    kHeartbeat,    // first-blockette field 0: a keep-alive
    kCorrupt,      // does not decode
    kForeign,      // channel ZZZ of the same station
    kControlCodes, // codes with control bytes, line ends and 0xFF: a station nobody requested
    kFuture,       // a copy of the data record dated --future-at seconds later
};

// Bytes of the record --oversized-at sends; the one of --short-at is cut to.
inline constexpr int kOversizedRecordBytes = 8192;
inline constexpr int kShortPacketBytes = 300;

// Returns the start time of record k of channel.
double RecordStart(const SimChannel& channel, int recordSamples, int64_t k);

// Returns the index of the record of channel that contains time (time >= 0).
int64_t RecordContaining(const SimChannel& channel, int recordSamples, double time);

// Returns the index of the first record of channel that starts at or after time.
int64_t FirstRecordFrom(const SimChannel& channel, int recordSamples, double time);

// Returns data record k of channel, whose samples come from waveform (the channel's own).
mseed_build::MseedRecord BuildChannelRecord(const SimOptions& options, const SimChannel& channel,
                                            WaveformStream& waveform, int64_t k);

// Returns the extra record of the given kind that goes with data record k of channel
// (waveform as for BuildChannelRecord).
mseed_build::MseedRecord BuildExtraRecord(const SimOptions& options, const SimChannel& channel,
                                          WaveformStream& waveform, int64_t k, ExtraRecord kind);

// Returns the record of station U0000 + number % 10000 (a station nobody requested, of
// the network and channel of channel) that goes with data record k of channel.
mseed_build::MseedRecord BuildUnrequestedRecord(const SimOptions& options,
                                                const SimChannel& channel, int64_t k,
                                                int64_t number);

// Returns the bytes of data record k: the --record-bytes length in turn, else 512.
int DataRecordBytes(const SimOptions& options, int64_t k);

// Returns data record k of channel as BuildChannelRecord builds it, DataRecordBytes long.
std::vector<uint8_t> BuildChannelRecordOfLength(const SimOptions& options,
                                                const SimChannel& channel, WaveformStream& waveform,
                                                int64_t k);

// Returns a record of kOversizedRecordBytes for data record k of channel: its header says
// 2^13 bytes and its data frames are repeated to that length.
std::vector<uint8_t> BuildOversizedRecord(const SimOptions& options, const SimChannel& channel,
                                          WaveformStream& waveform, int64_t k);

} // namespace kel::sim
