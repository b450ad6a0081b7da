// The store writer: one thread that writes the full channel buffers of every worker, so
// that a worker goes on receiving and decoding while the buffer it filled is written. The
// jobs wait in a short queue in the order they came, so each channel's buffers are written
// in order; a worker that finds the queue full waits for room. The thread takes every job
// queued when it wakes and writes them one after another, waking a worker only when one
// waits. Until the thread starts, and after it stops, a worker writes its buffers itself.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "acquire/channel_state.h"
#include "util/mutex.h"

namespace kel {

// Buffers that may wait for the writer (2 MiB): during a backfill the buffers of a
// station's channels fill at about the same time, and a worker that must wait for room
// for each of them would hardly receive while they are written.
inline constexpr int kQueuedBuffers = 32;

// A channel buffer on its way to the store: channel k of group g, its buffer as it was when
// handed over, and its samples.
struct FlushJob {
    int group = 0;
    int channel = 0;
    BufferState buffer;
    // Where a disk loop's first write goes (-1: where the loop stands).
    int64_t startOffset = -1;
    // buffer.count samples; owned by whoever made the job.
    const float* samples = nullptr;
};

// What the writer does with a job, in its thread: writes it, and records a failure for
// the job's worker to find.
using WriteJob = std::function<void(FlushJob& job)>;

class StoreWriter {
public:
    StoreWriter();
    ~StoreWriter();
    StoreWriter(const StoreWriter&) = delete;
    StoreWriter& operator=(const StoreWriter&) = delete;

    // Starts the thread, which hands every job to write.
    void Start(WriteJob write) EXCLUDES(mutex_);
    // Writes what is queued and ends the thread.
    void Stop() EXCLUDES(mutex_);
    // Whether the thread takes jobs.
    bool Runs() const { return runs_.load(); }

    // Queues a copy of job (and of its samples), waiting while the queue is full. Returns
    // false, queuing nothing, when running is cleared during that wait or the thread does
    // not run.
    bool Submit(const FlushJob& job, const std::atomic<int>& running) EXCLUDES(mutex_);
    // Waits until every job queued before the call is written (or given up).
    void Drain() EXCLUDES(mutex_);

private:
    struct Slot {
        FlushJob job;
        float samples[kChannelBufferSamples];
    };
    void Loop(const WriteJob& write) EXCLUDES(mutex_);

    Mutex mutex_;
    // A new job or the stop, for the thread.
    std::condition_variable_any work_;
    // A slot freed, for workers waiting for room (roomWaiters_ of them).
    std::condition_variable_any room_;
    // Jobs done, for Drain (drainWaiters_ of them).
    std::condition_variable_any drained_;
    int roomWaiters_ GUARDED_BY(mutex_) = 0;
    int drainWaiters_ GUARDED_BY(mutex_) = 0;
    // The queue: count_ slots from head_ on, the first of them the one being written. A
    // slot is filled under mutex_; the one being written is read without it, since no
    // worker reaches it until it is counted done.
    std::unique_ptr<Slot[]> slots_;
    int head_ GUARDED_BY(mutex_) = 0;
    int count_ GUARDED_BY(mutex_) = 0;
    // Jobs queued and jobs done since the start, for Drain.
    uint64_t queued_ GUARDED_BY(mutex_) = 0;
    uint64_t done_ GUARDED_BY(mutex_) = 0;
    bool stopping_ GUARDED_BY(mutex_) = false;
    std::atomic<bool> runs_{false};
    std::thread thread_;
};

} // namespace kel
