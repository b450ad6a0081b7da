// The flush of a channel buffer: writes it through the DataStore under the storage lock,
// keeps the channel's written-interval record and hands the flush to the deferred commits
// with the channel's resume time.
#pragma once

#include "acquire/engine.h"

namespace kel {

// Lag above which the FLASH timeout is raised to the capacity, and below which it returns.
inline constexpr int kBackfillLagSeconds = 900;
inline constexpr int kRealTimeLagSeconds = 300;
// Largest gap or overlap, in sample intervals, that still counts as seamless.
inline constexpr double kSeamlessIntervals = 1.5;
// Pause before reconnecting after a lost database connection.
inline constexpr int kReconnectPauseMs = 500;
// How far data may lie ahead of the clock (clock differences) and still move a channel's
// request start and resume time.
inline constexpr double kClockToleranceSeconds = 60;
// Rounding noise of a data time near 2^31 s (a few units of its last place); far below
// any sample interval.
inline constexpr double kTimeRoundingSeconds = 1e-6;

// Returns the job that writes the buffer of channel k of group g as it is now.
FlushJob JobOf(const Engine& engine, int g, int k);

// Writes the buffer of channel k of group g (under storageLock) as StoreBuffer does, in
// the calling thread. Leaves the channel's BufferState to the caller. Returns
// true when the samples are stored (or there were none); false when they were not, after
// moving the channel's acceptedEnd back to the start of the buffer.
bool FlushChannel(Engine& engine, int g, int k) EXCLUDES(engine.storageLock);

// Writes the buffer of job (under storageLock), records the channel's written interval and
// hands the flush to the deferred commits with the resume time (not one beyond the clock);
// reports every failure. A channel with a lost buffer not yet taken by its worker is not
// written. Consumes the job's start offset. Returns true when the samples are stored (or
// there were none); false when they were not.
bool StoreBuffer(Engine& engine, FlushJob& job) EXCLUDES(engine.storageLock);

// The store writer's work: writes job as StoreBuffer does and, when that fails, marks its
// channel lost from the buffer's start (DeferredCommits::MarkLost).
void WriteQueuedJob(Engine& engine, FlushJob& job) EXCLUDES(engine.storageLock);

} // namespace kel
