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
// The buffer's storage grows and shrinks by whole blocks of this many samples (2 KiB).
inline constexpr int kBufferBlockSamples = 512;

// The samples of a channel buffer. Its storage is sized by what the channel collects
// before a flush (its FLASH length at its rate, in whole blocks, kChannelBufferSamples the
// most), taken only when a block needs room, and given back when a new buffer starts
// after the channel came to need less (a FLASH change).
class BufferSamples {
public:
    // Returns where count samples go after the first at ones, which it keeps, growing the
    // storage when they do not fit to hold them and the flashSamples the channel collects
    // before a flush. at + count must not exceed kChannelBufferSamples.
    float* Append(int at, int count, double flashSamples);
    // Returns where the count samples of a new buffer go, the old ones given up, with the
    // storage resized to hold them and flashSamples when it holds more than that, or
    // fewer than count.
    float* Restart(int count, double flashSamples);
    // Returns the samples (valid up to the buffer's count).
    const float* data() const { return storage_.data(); }
    // Returns how many samples the storage holds (the memory it takes).
    int capacity() const { return static_cast<int>(storage_.capacity()); }

private:
    std::vector<float> storage_;
};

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

// A block that starts after the channel's next expected sample, kept apart until a later
// block shows where it belongs: a record from the near future must not take the place of
// genuine data still to come. No samples: none is held.
struct HeldBlock {
    double tbegin = 0;
    double interval = 0;
    double calib = 0;
    double calper = 0;
    std::vector<float> samples;
    // Whether it ended ahead of the clock when it came: data from the future.
    bool arrivedAhead = false;
};

// Only the worker of the channel's server touches it, except the written interval: a flush
// in the store writer's thread writes that under the storage lock, and the worker resets
// it only once the writer is drained.
struct ChannelState {
    BufferState buffer;
    BufferSamples samples;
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
    HeldBlock held;
    // Whether the log was told that a sample of the channel lies beyond what a 32-bit
    // float holds exactly.
    bool toldInexactSamples = false;
    // A channel whose data were not stored sits out its server's session until retryAt,
    // its blocks dropped so that nothing after the lost buffer is stored before it; then
    // the session ends and the next one asks for the channel again. While the channel's
    // own writes keep failing, each retry waits twice as long as the one before. The
    // worker's, except failedWrites, which the store writer counts.
    bool sitsOut = false;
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
    // Owned, so that the states keep their address.
    std::vector<std::vector<std::unique_ptr<ChannelState>>> states_;
};

} // namespace kel
