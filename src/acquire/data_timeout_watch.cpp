#include "acquire/data_timeout_watch.h"

#include <chrono>

namespace kel {

namespace {

// How often the watch looks at the clock and at the program's flag: a stop reaches the
// client within it.
constexpr auto kLookInterval = std::chrono::milliseconds(20);
// A read's own time-out ends at the end of the whole second the data timeout reaches: the
// watch waits a second beyond, so that it ends only sessions the reads keep alive.
constexpr int64_t kBeyondReadTimeoutMs = 2000;

int64_t SteadyMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

DataTimeoutWatch::DataTimeoutWatch(const std::atomic<int>& running,
                                   const std::atomic<int32_t>& timeoutSeconds)
    : running_(running), timeoutSeconds_(timeoutSeconds),
      thread_([this](std::stop_token stop) { Watch(stop); }) {}

void DataTimeoutWatch::Restart() {
    int64_t since = since_.load();
    while (since != kRanOut && !since_.compare_exchange_weak(since, SteadyMilliseconds())) {
    }
}

void DataTimeoutWatch::Hold() {
    int64_t since = since_.load();
    while (since != kRanOut && !since_.compare_exchange_weak(since, kHeld)) {
    }
}

bool DataTimeoutWatch::RanOut() const {
    return since_.load() == kRanOut;
}

void DataTimeoutWatch::Watch(std::stop_token stop) {
    while (!stop.stop_requested()) {
        if (running_.load() == 0) {
            sessionRunning_.store(0);
            return;
        }
        int64_t since = since_.load();
        const int64_t limit = int64_t{timeoutSeconds_.load()} * 1000 + kBeyondReadTimeoutMs;
        if (since >= 0 && SteadyMilliseconds() - since > limit &&
            since_.compare_exchange_strong(since, kRanOut)) {
            sessionRunning_.store(0);
            return;
        }
        MutexLock lock(wakeLock_);
        wake_.wait_for(lock, stop, kLookInterval, [] { return false; });
    }
}

} // namespace kel
