/*
 * Gathers flushes whose samples are written and settles them together once their shared
 * transaction ends. Add queues a flush, then either commits in the caller's thread or leaves that
 * to the timer thread, which sleeps until DueAt. Both ways lead through CommitNow to Settle, where
 * success stores the resume times and failure notes in lostFrom_ where each channel must ask
 * again. The storage lock is taken before mutex_, and mutex_ is not held while the store commits.
 */
#include "acquire/deferred_commits.h"

#include <algorithm>
#include <cassert>

#include "util/text.h"

namespace kel {

DeferredCommits::DeferredCommits(Parts parts) : parts_(std::move(parts)) {}

// Ends the thread without committing, so Stop must have run for the waiting flushes to be settled.
DeferredCommits::~DeferredCommits() {
    timer_.request_stop();
    if (timer_.joinable())
        timer_.join();
}

void DeferredCommits::Start() {
    timerRuns_.store(true);
    timer_ = std::jthread([this](std::stop_token stop) { TimerLoop(stop); });
}

void DeferredCommits::Stop() {
    // Cleared first, so that a flush added from here on commits itself instead of waiting for the
    // ending thread. The join comes before the storage lock is taken, since the thread may be
    // waiting for that lock and would never finish.
    timerRuns_.store(false);
    timer_.request_stop();
    if (timer_.joinable())
        timer_.join();
    const MutexLock storage(parts_.storageLock);
    CommitNow(parts_.storageLock);
}

void DeferredCommits::Add(Flush flush, CommitWhen when, const Mutex& storageLock) {
    const Clock::time_point now = Clock::now();
    bool sooner = false;
    bool due = false;
    {
        const MutexLock lock(mutex_);
        if (waiting_.empty()) {
            firstAt_ = now;
            sooner = true;
        }
        lastAt_ = now;
        if (when == CommitWhen::kNearRealTime && !nearRealTimeAt_) {
            nearRealTimeAt_ = now;
            sooner = true;
        }
        waiting_.push_back(std::move(flush));
        // With lastAt_ just set to now the idle time cannot have passed, so only the age of the
        // oldest flush makes this true.
        due = now >= DueAt();
    }
    if (when == CommitWhen::kAtOnce || !timerRuns_.load() || due) {
        CommitNow(storageLock);
        return;
    }
    // The thread learns of an earlier due time only; later flushes only move its idle time.
    if (sooner)
        wake_.notify_one();
}

void DeferredCommits::CommitNow([[maybe_unused]] const Mutex& storageLock) {
    assert(&storageLock == &parts_.storageLock);
    if (!parts_.store.CommitPending()) {
        // Nothing open: what waits was committed by a block that commits its own.
        Settle(true);
        return;
    }
    Settle(parts_.store.Commit());
}

DeferredCommits::Clock::time_point DeferredCommits::DueAt() const {
    if (waiting_.empty())
        return Clock::time_point::max();
    // Near real time flushes come every millisecond or so: an idle time would commit them
    // one by one.
    if (nearRealTimeAt_)
        return std::min(firstAt_ + kCommitDelay, *nearRealTimeAt_ + kNearRealTimeCommitDelay);
    // Flushes at 0, 1 and 2 ms are due at 4 ms; if they keep coming every millisecond, the first
    // one's age ends the wait at 200 ms.
    return std::min(firstAt_ + kCommitDelay, lastAt_ + kCommitIdle);
}

void DeferredCommits::Settle(bool committed) {
    std::vector<Flush> settled;
    {
        const MutexLock lock(mutex_);
        // Taken out under the lock and handled after it, because KeepLostFrom locks mutex_ itself.
        settled.swap(waiting_);
        nearRealTimeAt_.reset();
    }
    if (settled.empty())
        return;
    const bool show = parts_.running.load() != 0;
    for (Flush& flush : settled) {
        const ChannelIdentity identity{flush.station, flush.lcode, flush.code};
        if (committed) {
            if (flush.resume)
                parts_.resumeTimes.Store(flush.resume->file, flush.resume->section,
                                         flush.resume->key, flush.resume->value);
        } else {
            KeepLostFrom(*flush.channel, flush.lostFrom);
        }
        if (show)
            parts_.view.RefreshFileCell(identity, flush.cellText,
                                        committed ? FileCellMode::kWritten : FileCellMode::kFailed);
    }
    if (!committed) {
        Report(&parts_.view,
               FormatText("ERROR: Database error! ODBC: %s", parts_.connectionSummary.c_str()));
        // Counted once per failed commit, after the lost starts are kept, so that a worker seeing
        // the new count finds them.
        losses_.fetch_add(1);
    }
}

void DeferredCommits::KeepLostFrom(const ChannelState& channel, double from) {
    const MutexLock lock(mutex_);
    // The earliest start wins: with 120 kept, 100 replaces it and 150 changes nothing.
    const auto [at, added] = lostFrom_.emplace(&channel, from);
    if (!added)
        at->second = std::min(at->second, from);
}

void DeferredCommits::MarkLost(const ChannelState& channel, double from) {
    KeepLostFrom(channel, from);
    losses_.fetch_add(1);
}

bool DeferredCommits::IsDue() {
    const MutexLock lock(mutex_);
    return Clock::now() >= DueAt();
}

void DeferredCommits::TimerLoop(std::stop_token stop) {
    MutexLock lock(mutex_);
    while (!stop.stop_requested()) {
        const Clock::time_point due = DueAt();
        if (due == Clock::time_point::max()) {
            wake_.wait(lock, stop, [this]() REQUIRES(mutex_) { return !waiting_.empty(); });
            continue;
        }
        if (Clock::now() < due) {
            // A later flush moves the idle time on: the due time is worked out again then.
            // A flush near real time may bring it forward.
            wake_.wait_until(lock, stop, due, [this, due]() REQUIRES(mutex_) {
                return waiting_.empty() || DueAt() < due;
            });
            continue;
        }
        // The storage lock comes first, as in every flush.
        lock.unlock();
        {
            const MutexLock storage(parts_.storageLock);
            // Asked again because another thread may have committed while this one waited for the
            // storage lock, leaving nothing or only newer flushes.
            if (IsDue())
                CommitNow(parts_.storageLock);
        }
        lock.lock();
    }
}

double DeferredCommits::TakeLostFrom(const ChannelState& channel) {
    const MutexLock lock(mutex_);
    const auto at = lostFrom_.find(&channel);
    if (at == lostFrom_.end())
        return 0;
    const double from = at->second;
    // Once the mark is gone HasLost turns false, and StoreBuffer accepts the channel's buffers
    // again.
    lostFrom_.erase(at);
    return from;
}

bool DeferredCommits::HasLost(const ChannelState& channel) {
    const MutexLock lock(mutex_);
    return lostFrom_.contains(&channel);
}

} // namespace kel
