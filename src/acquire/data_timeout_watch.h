// The data timeout of a session: the session ends when no data block came for the
// server's data timeout, whatever else the server sends meanwhile. A client's reads each
// have their own time-out, which heartbeats, keep-alives or a byte now and then keep
// from running out; this watch counts data blocks only, and ends a read that waits past
// it by clearing the running flag the session's client polls. While the server is
// silent the watch also hands the session's channels to a task of the session's (the
// write of a backlog's tail) about once a second, and the session takes its next block
// only once that task is done.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <thread>

#include "util/mutex.h"

namespace kel {

class DataTimeoutWatch {
public:
    // Watches running, the program's flag, and the clock of the data timeout of
    // timeoutSeconds (read at every look: a handshake may change it), which runs out a
    // little after a silent server's read would time out on its own, so that such a
    // session ends as it always did. The clock stands until the first Restart.
    // whileSilent, when given, runs in the watch's thread every kSilenceStep while the
    // clock runs without a data block; Hold and Restart wait until it returns, so that it
    // may touch what the session touches between them.
    DataTimeoutWatch(const std::atomic<int>& running, const std::atomic<int32_t>& timeoutSeconds,
                     std::function<void()> whileSilent = {});

    // Returns the flag for the session's client: set while running is set and the data
    // timeout has not run out.
    const std::atomic<int>& running() const { return sessionRunning_; }
    // Starts the clock again from now: the session waits for the next data block.
    void Restart();
    // Stops the clock while the session handles a data block, so that a slow flush does
    // not count as silence of the server; and at the end of the session, after which
    // whileSilent no longer runs.
    void Hold();
    // Returns whether the data timeout ran out (the client's flag stays clear then).
    bool RanOut() const;

    // Silence after which, and between two of which, whileSilent runs.
    static constexpr int64_t kSilenceStepMs = 1000;

private:
    void Watch(std::stop_token stop);
    // Sets since_ to the value of next (called once it may be set), unless the clock ran
    // out; waits while whileSilent runs.
    void Set(const std::function<int64_t()>& next);

    // Values of since_ that are no time.
    static constexpr int64_t kHeld = -1;
    static constexpr int64_t kRanOut = -2;
    static constexpr int64_t kSilentTask = -3; // whileSilent runs

    const std::atomic<int>& running_;
    const std::atomic<int32_t>& timeoutSeconds_;
    const std::function<void()> whileSilent_;
    std::atomic<int> sessionRunning_{1};
    // Steady-clock milliseconds the clock runs from, or kHeld, or kRanOut (for good), or
    // kSilentTask.
    std::atomic<int64_t> since_{kHeld};
    // Only for the waits of the watching thread between two looks.
    Mutex wakeLock_;
    std::condition_variable_any wake_;
    // Last: it starts once the members it reads are made.
    std::jthread thread_;
};

} // namespace kel
