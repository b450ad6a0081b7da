// The two counters the status window shows for all servers together: bytes received
// and seconds without data. Every worker's client updates them; the window's 1-second
// timer reads and ticks them. The window shows the 32-bit count; the status page and its
// metrics read the 64-bit total beside it, which neither wraps nor resets.
#pragma once

#include <atomic>
#include <cstdint>

namespace kel {

struct StatusCounters {
    std::atomic<uint32_t> bytesReceived{0};
    std::atomic<uint64_t> bytesReceivedTotal{0};
    std::atomic<int32_t> idleSeconds{0};

    // Adds n received bytes; a negative n resets the count to 0.
    void AddBytesReceived(int n) {
        if (n < 0)
            bytesReceived.store(0);
        else {
            bytesReceived.fetch_add(static_cast<uint32_t>(n));
            bytesReceivedTotal.fetch_add(static_cast<uint64_t>(n));
        }
    }
    // With false: data arrived, the idle time starts again at 0; with true one
    // more second passed without data.
    void TickIdle(bool oneMoreSecond) {
        if (oneMoreSecond)
            idleSeconds.fetch_add(1);
        else
            idleSeconds.store(0);
    }
};

} // namespace kel
