// Flushes waiting for their commit. During a backfill a channel is flushed many times a
// second, and every commit costs a write of the database's log (and a wait for the disk
// on a database server). So while the data lag the clock the flushes of all channels
// share one transaction, committed once it is kCommitDelay old or when no flush came for
// kCommitIdle, and at the end of every session and at shutdown. Near real time thousands
// of channels each flush every few seconds: their flushes share a transaction too, one
// that commits kNearRealTimeCommitDelay after the first of them, so that a sample waits
// hardly longer for its row. A disk loop's block commits at once, with whatever waits:
// its rows are read and removed by the blocks after it, which is proven safe against a
// kill only block by block. A flush counts as stored only when its
// transaction has committed: then its resume time goes to the settings file and its file
// cell shows it written. When a commit fails, the channels of every flush it held are
// asked for again from the start of their first lost buffer.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "acquire/channel_state.h"
#include "acquire/resume_times.h"
#include "acquire/status_view.h"
#include "store/data_store.h"
#include "util/mutex.h"

namespace kel {

// Age of the oldest waiting flush, and the pause after the newest, at which the shared
// transaction commits.
inline constexpr std::chrono::milliseconds kCommitDelay{200};
inline constexpr std::chrono::milliseconds kCommitIdle{2};
// Age of the oldest waiting flush near real time at which the shared transaction commits.
inline constexpr std::chrono::milliseconds kNearRealTimeCommitDelay{5};

// When the transaction of a flush commits.
enum class CommitWhen {
    kAtOnce,        // with the flush
    kNearRealTime,  // kNearRealTimeCommitDelay after the first flush waiting near real time
    kBehindTheClock // kCommitDelay after the first waiting flush, or after kCommitIdle
};

class DeferredCommits {
public:
    // A flush whose samples and rows are written, waiting for its transaction.
    struct Flush {
        ChannelState* channel = nullptr;
        // Start of the flushed buffer (data time): where the channel asks again from when
        // the commit fails.
        double lostFrom = 0;
        // The resume time to store once committed; none when it must not move.
        struct Resume {
            std::string file;
            std::string section;
            std::string key;
            std::string value;
        };
        std::optional<Resume> resume;
        // The file cell of the channel's row.
        std::string station;
        std::string lcode;
        std::string code;
        std::string cellText;
    };

    // What the commits work with: the store and the lock held around its use, where the
    // committed resume times go, the view that shows the file cells and failures, the
    // running flag (no cell is shown once it is cleared) and the connection summary of the
    // failure message.
    struct Parts {
        DataStore& store;
        Mutex& storageLock;
        ResumeTimes& resumeTimes;
        StatusView& view;
        const std::atomic<int>& running;
        std::string connectionSummary;
    };

    explicit DeferredCommits(Parts parts);
    ~DeferredCommits();
    DeferredCommits(const DeferredCommits&) = delete;
    DeferredCommits& operator=(const DeferredCommits&) = delete;

    // Starts the thread that commits waiting flushes when they are due. Until then, and
    // after Stop, every flush commits at once.
    void Start();
    // Commits what waits (under the storage lock) and ends the thread.
    void Stop() EXCLUDES(parts_.storageLock, mutex_);

    // The caller holds storageLock, the storage lock of the parts (named here so that the
    // analysis checks it). Adds the flush; commits at once (with every flush waiting)
    // when when says so, the thread does not run or the transaction is due.
    void Add(Flush flush, CommitWhen when, const Mutex& storageLock) REQUIRES(storageLock)
        EXCLUDES(mutex_);
    // The caller holds storageLock, as for Add. Commits the open transaction, if any, and
    // settles every waiting flush by the outcome.
    void CommitNow(const Mutex& storageLock) REQUIRES(storageLock) EXCLUDES(mutex_);
    // Counts the commits that failed; a worker that sees it change looks for lost buffers
    // of its channels.
    uint64_t Losses() const { return losses_.load(); }
    // Returns the data time from which channel must be asked for again after a failed
    // commit, and forgets it; 0 when nothing of the channel was lost.
    double TakeLostFrom(const ChannelState& channel) EXCLUDES(mutex_);
    // Whether a commit lost a buffer of channel that its worker has not taken yet.
    bool HasLost(const ChannelState& channel) EXCLUDES(mutex_);
    // Records that a buffer of channel starting at from (data time) was not stored, as a
    // failed commit does, and counts it in Losses.
    void MarkLost(const ChannelState& channel, double from) EXCLUDES(mutex_);

private:
    using Clock = std::chrono::steady_clock;
    // When the waiting flushes are due; max() when none waits.
    Clock::time_point DueAt() const REQUIRES(mutex_);
    // Whether the waiting flushes are due now.
    bool IsDue() EXCLUDES(mutex_);
    void Settle(bool committed) EXCLUDES(mutex_);
    // Keeps from as where channel asks again, unless an earlier buffer of it is lost.
    void KeepLostFrom(const ChannelState& channel, double from) EXCLUDES(mutex_);
    void TimerLoop(std::stop_token stop) EXCLUDES(parts_.storageLock, mutex_);

    Parts parts_;
    Mutex mutex_;
    std::condition_variable_any wake_;
    // Changed under the storage lock and mutex_.
    std::vector<Flush> waiting_ GUARDED_BY(mutex_);
    Clock::time_point firstAt_ GUARDED_BY(mutex_);
    Clock::time_point lastAt_ GUARDED_BY(mutex_);
    // When the first flush near real time came, if one waits.
    std::optional<Clock::time_point> nearRealTimeAt_ GUARDED_BY(mutex_);
    // Per channel, the start of its earliest buffer whose commit failed.
    std::map<const ChannelState*, double> lostFrom_ GUARDED_BY(mutex_);
    std::atomic<uint64_t> losses_{0};
    std::atomic<bool> timerRuns_{false};
    // Last, so that it stops before the state it works on goes.
    std::jthread timer_;
};

} // namespace kel
