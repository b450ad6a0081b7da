// What acquisition keeps of a channel while it runs, beside the channel's record in the
// GroupList (which holds what the settings say): the buffer the channel's worker fills,
// the interval written since the last reset, and how far the channel's data are taken.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "config/group_list.h"

namespace kel {

// Samples one channel buffer holds.
inline constexpr int kChannelBufferSamples = 16384;

// A channel buffer: the stretch its samples cover (data time, before the time shift), and
// the rate and calibration of the newest block, which a flush writes it with. A flush job
// carries a copy.
struct BufferState {
    double start = 0;
    double duration = 0;
    int32_t count = 0;
    double sps = 0;
    double calib = 0;
    double calper = 0;
};

// Only the worker of the channel's server touches it, except the written interval: a flush
// in the store writer's thread writes that under the storage lock, and the worker resets
// it only once the writer is drained.
struct ChannelState {
    BufferState buffer;
    float samples[kChannelBufferSamples] = {};
    // The stretch written since the last reset (after the time shift).
    double writtenStart = 0;
    double writtenDuration = 0;
    // Data time (server clock) up to which the channel's samples are taken: in a buffer,
    // stored, or before the requested start. Samples before it are dropped from arriving
    // blocks, and the next request asks from it. 0: none yet.
    double acceptedEnd = 0;
    // The FLASH timeout in force (seconds), and the one it returns to after a backfill.
    int32_t flashTimeout = 0;
    int32_t savedFlashTimeout = 0;
    // Where a disk loop's first write goes (-1: where the loop stands); the write takes it.
    int64_t startOffset = -1;
    // Data time of the newest block's first sample (the resume time before any came).
    double lastBegin = 0;
    // A channel whose data were not stored sits out its server's session until retryAt,
    // its blocks dropped so that nothing after the lost buffer is stored before it; then
    // the session ends and the next one asks for the channel again. While the channel's
    // own writes keep failing, each retry waits twice as long as the one before. The
    // worker's, except failedWrites, which the store writer counts.
    bool held = false;
    std::chrono::steady_clock::time_point retryAt;
    std::chrono::steady_clock::time_point lastFailureAt;
    int32_t failureStreak = 0;
    uint32_t failedWritesSeen = 0;
    std::atomic<uint32_t> failedWrites{0};
};

// One ChannelState per channel of a GroupList, addressed as the list's channels are.
class ChannelStates {
public:
    // Makes the states of every channel of groups as they are now, each starting from
    // what its record gives (rate, FLASH timeout, start offset, resume time).
    explicit ChannelStates(const GroupList& groups);

    // Returns the state of channel k of group g.
    ChannelState& At(int g, int k) const {
        return *states_[static_cast<size_t>(g)][static_cast<size_t>(k)];
    }
    // Returns the state of the channel ref designates.
    ChannelState& operator[](ChannelRef ref) const { return At(ref.group, ref.channel); }

private:
    // Owned, so that the 64 KiB states keep their address.
    std::vector<std::vector<std::unique_ptr<ChannelState>>> states_;
};

} // namespace kel
