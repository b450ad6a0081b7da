// The channel buffers: every decoded block is appended to the buffer of its channel while
// it continues it seamlessly and the buffer stays below the channel's FLASH length; a
// flush writes the buffer through the DataStore, keeps the written-interval record and
// stores the channel's resume time. While the store writer runs, a full buffer is handed
// to it and written beside the worker.
#pragma once

#include "acquire/engine.h"
#include "acquire/flush.h"
#include "proto/sample_block.h"

namespace kel {

// Buffer capacity, and the longest FLASH timeout in samples.
inline constexpr int kBufferCapacity = kChannelBufferSamples;
// A block whose first sample lies more than this after now is refused.
inline constexpr double kFutureLimitSeconds = 86400;

// What became of a block handed to AcceptBlock.
enum class BlockFate {
    kDropped,     // no channel, refused, malformed, or every sample already taken
    kBuffered,    // its new samples are in the channel's buffer
    kHeld,        // it starts after a gap: kept apart until the stream shows it belongs
    kStoreFailed, // a flush it caused failed: the channel asks again from the lost buffer
};

// Routes block to its channel (station, location code, channel) among channels, the
// channels of the receiving server's own groups, checks it against the clock, drops its
// samples before the channel's acceptedEnd (a server sends the record that holds a
// requested time again), adapts the FLASH timeout and appends the rest to the buffer,
// flushing the buffer first when the block does not fit or does not continue it. Blocks
// of no configured channel of the server, in the future, or malformed (no samples, more
// than a buffer holds, no positive interval) are dropped. A block that starts after the
// channel's next expected sample by more than kSeamlessIntervals writes the buffer and is
// held apart: a later block continuing it shows the gap genuine (or the block sent early)
// and both are taken, as is a held block a later gap follows unless it came ahead of the
// clock; the stream passing its start (its time has the channel's own samples) or a gap
// before its end drops it with a warning. A held block moves nothing, so that a
// record from the near future cannot hide the genuine data before it. The first block of
// a channel with a sample beyond 2^24 (not exact as a float) is logged. acceptedEnd moves
// to the end of the block unless that lies more than kClockToleranceSeconds ahead of the
// clock. When the flush fails, the buffer and the block are given up and acceptedEnd goes
// back to the start of the lost buffer, so that a new session asks the server for them
// again. While the store writer runs, the buffer is queued for it instead (the block is
// dropped when the running flag is cleared while waiting for room), and a failed write
// reaches the worker as a lost buffer (DeferredCommits::Losses).
BlockFate AcceptBlock(Engine& engine, const ChannelIndex& channels, const SampleBlock& block);

// Writes the buffer of the channel ref designates now, through the store writer while it
// runs, and leaves it empty where its samples end. Returns false when the write in this
// thread failed: the buffer is given up and the channel's acceptedEnd is back at its start.
bool WriteBufferNow(Engine& engine, ChannelRef ref);

// Empties the buffer of a channel's state and forgets its written interval and its held
// block: no samples, start or duration of either. No buffer of the channel may wait for
// the store writer (see StoreWriter::Drain).
void ResetChannelBuffer(ChannelState& state);

} // namespace kel
