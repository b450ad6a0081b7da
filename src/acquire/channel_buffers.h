// The channel buffers: every decoded block is appended to the buffer of its channel while
// it continues it seamlessly and the buffer stays below the channel's FLASH length; a
// flush writes the buffer through the DataStore, keeps the written-interval record and
// stores the channel's resume time.
#pragma once

#include "acquire/engine.h"
#include "proto/sample_block.h"

namespace kel {

// Buffer capacity, and the longest FLASH timeout in samples.
inline constexpr int kBufferCapacity = kChannelBufferSamples;
// A block whose first sample lies more than this after now is refused.
inline constexpr double kFutureLimitSeconds = 86400;
// Lag above which the FLASH timeout is raised to the capacity, and below which it returns.
inline constexpr int kBackfillLagSeconds = 900;
inline constexpr int kRealTimeLagSeconds = 300;
// Largest gap or overlap, in sample intervals, that still counts as seamless.
inline constexpr double kSeamlessIntervals = 1.5;
// Pause before reconnecting after a lost database connection.
inline constexpr int kReconnectPauseMs = 500;

// Routes block to its channel (station, location code, channel) among channels, the
// channels of the receiving server's own groups, checks it against the clock, adapts the FLASH
// timeout and appends it to the buffer, flushing the buffer first when the block does not fit or
// does not continue it. Blocks of no configured channel, of the server, in the future, or malformed
// (no samples, more than a buffer holds, no positive interval) are dropped. Returns whether the
// block went into a buffer; the session advances its request windows only past such blocks, so that
// a refused block (a record dated days ahead) cannot move the next request past data never
// received.
bool AcceptBlock(Engine& engine, const ChannelIndex& channels, const SampleBlock& block);

// Empties the buffer of channel and forgets its written interval: no samples, start or
// duration of either. Returns nothing.
void ResetChannelBuffer(ChannelRecord& channel);

// Writes the buffer of channel k of group g (under storageLock), records the written
// interval and stores the resume time; reports every failure. Leaves bufCount, bufStart
// and bufDuration to the caller. Returns nothing.
void FlushChannel(Engine& engine, int g, int k);

} // namespace kel
