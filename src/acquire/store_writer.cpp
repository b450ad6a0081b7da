#include "acquire/store_writer.h"

#include <algorithm>
#include <chrono>

namespace kel {

namespace {

// How often a worker waiting for room looks at the running flag.
constexpr auto kRoomPoll = std::chrono::milliseconds(20);

} // namespace

StoreWriter::StoreWriter() : slots_(std::make_unique<Slot[]>(kQueuedBuffers)) {}

StoreWriter::~StoreWriter() {
    Stop();
}

void StoreWriter::Start(WriteJob write) {
    {
        const MutexLock lock(mutex_);
        stopping_ = false;
    }
    runs_.store(true);
    thread_ = std::thread([this, write = std::move(write)] { Loop(write); });
}

void StoreWriter::Stop() {
    {
        const MutexLock lock(mutex_);
        stopping_ = true;
    }
    runs_.store(false);
    work_.notify_one();
    room_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

bool StoreWriter::Submit(const FlushJob& job, const std::atomic<int>& running) {
    MutexLock lock(mutex_);
    while (!stopping_ && count_ == kQueuedBuffers) {
        if (running.load() == 0)
            return false;
        ++roomWaiters_;
        room_.wait_for(lock, kRoomPoll);
        --roomWaiters_;
    }
    if (stopping_)
        return false;
    Slot& slot = slots_[static_cast<size_t>((head_ + count_) % kQueuedBuffers)];
    slot.job = job;
    std::copy_n(job.samples, std::clamp(job.buffer.count, 0, kChannelBufferSamples), slot.samples);
    slot.job.samples = slot.samples;
    ++count_;
    ++queued_;
    // The thread is either writing (and takes the job with its next batch) or waits.
    if (count_ == 1)
        work_.notify_one();
    // Room left over for another waiting worker, whom the freed slot woke no one for.
    else if (count_ < kQueuedBuffers && roomWaiters_ > 0)
        room_.notify_one();
    return true;
}

void StoreWriter::Drain() {
    MutexLock lock(mutex_);
    const uint64_t target = queued_;
    ++drainWaiters_;
    drained_.wait(lock, [this, target]() REQUIRES(mutex_) { return done_ >= target; });
    --drainWaiters_;
}

void StoreWriter::Loop(const WriteJob& write) {
    MutexLock lock(mutex_);
    while (true) {
        work_.wait(lock, [this]() REQUIRES(mutex_) { return count_ > 0 || stopping_; });
        if (count_ == 0)
            return;
        // The jobs queued now, written without waiting in between. Each slot stays out of
        // the workers' reach until it is counted done.
        for (int batch = count_; batch > 0; --batch) {
            FlushJob& job = slots_[static_cast<size_t>(head_)].job;
            lock.unlock();
            write(job);
            lock.lock();
            head_ = (head_ + 1) % kQueuedBuffers;
            --count_;
            ++done_;
            if (roomWaiters_ > 0)
                room_.notify_one();
        }
        if (drainWaiters_ > 0)
            drained_.notify_all();
    }
}

} // namespace kel
