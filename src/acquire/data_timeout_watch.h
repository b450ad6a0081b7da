// The data timeout of a session: the session ends when no data block came for the
// server's data timeout, whatever else the server sends meanwhile. A client's reads each
// have their own time-out, which heartbeats, keep-alives or a byte now and then keep
// from running out; this watch counts data blocks only, and ends a read that waits past
// it by clearing the running flag the session's client polls.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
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
    DataTimeoutWatch(const std::atomic<int>& running, const std::atomic<int32_t>& timeoutSeconds);

    // Returns the flag for the session's client: set while running is set and the data
    // timeout has not run out.
    const std::atomic<int>& running() const { return sessionRunning_; }
    // Starts the clock again from now: the session waits for the next data block.
    void Restart();
    // Stops the clock while the session handles a data block, so that a slow flush does
    // not count as silence of the server.
    void Hold();
    // Returns whether the data timeout ran out (the client's flag stays clear then).
    bool RanOut() const;

private:
    void Watch(std::stop_token stop);

    // Values of since_ that are no time.
    static constexpr int64_t kHeld = -1;
    static constexpr int64_t kRanOut = -2;

    const std::atomic<int>& running_;
    const std::atomic<int32_t>& timeoutSeconds_;
    std::atomic<int> sessionRunning_{1};
    // Steady-clock milliseconds the clock runs from, or kHeld, or kRanOut (for good).
    std::atomic<int64_t> since_{kHeld};
    // Only for the waits of the watching thread between two looks.
    Mutex wakeLock_;
    std::condition_variable_any wake_;
    // Last: it starts once the members it reads are made.
    std::jthread thread_;
};

} // namespace kel
