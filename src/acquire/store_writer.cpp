#include "acquire/store_writer.h"

#include <algorithm>
#include <chrono>

#include "acquire/flush.h"
#include "acquire/engine.h"

namespace kel {

namespace {

// How often a worker waiting for room looks at the running flag.
constexpr auto kRoomPoll = std::chrono::milliseconds(20);

} // namespace

StoreWriter::StoreWriter() : slots_(std::make_unique<Slot[]>(kQueuedBuffers)) {}

StoreWriter::~StoreWriter() {
    Stop();
}

void StoreWriter::Start(Engine& engine) {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = false;
    }
    runs_.store(true);
    thread_ = std::thread([this, &engine] { Loop(engine); });
}

void StoreWriter::Stop() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    runs_.store(false);
    changed_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

bool StoreWriter::Submit(const Engine& engine, const FlushJob& job) {
    std::unique_lock lock(mutex_);
    while (!stopping_ && count_ == kQueuedBuffers) {
        if (!engine.Running())
            return false;
        changed_.wait_for(lock, kRoomPoll);
    }
    if (stopping_)
        return false;
    Slot& slot = slots_[static_cast<size_t>((head_ + count_) % kQueuedBuffers)];
    slot.job = job;
    std::copy_n(job.samples, std::clamp(job.bufCount, 0, kChannelBufferSamples), slot.samples);
    slot.job.samples = slot.samples;
    ++count_;
    ++queued_;
    changed_.notify_all();
    return true;
}

void StoreWriter::Drain() {
    std::unique_lock lock(mutex_);
    const uint64_t target = queued_;
    changed_.wait(lock, [this, target] { return done_ >= target; });
}

void StoreWriter::Loop(Engine& engine) {
    std::unique_lock lock(mutex_);
    while (true) {
        changed_.wait(lock, [this] { return count_ > 0 || stopping_; });
        if (count_ == 0)
            return;
        // The slot stays out of the workers' reach until it is counted done.
        FlushJob& job = slots_[static_cast<size_t>(head_)].job;
        lock.unlock();
        const double from = job.bufStart;
        if (!StoreBuffer(engine, job)) {
            // Its worker learns of it at its next block and asks again from here; the
            // channel's later buffers are given up as well.
            const ChannelRecord& channel =
                *engine.groups[job.group].channels[static_cast<size_t>(job.channel)];
            engine.commits->MarkLost(channel, from);
        }
        lock.lock();
        head_ = (head_ + 1) % kQueuedBuffers;
        --count_;
        ++done_;
        changed_.notify_all();
    }
}

} // namespace kel
