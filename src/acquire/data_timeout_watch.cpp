#include "acquire/data_timeout_watch.h"

#include <algorithm>
#include <chrono>
#include <utility>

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
                                   const std::atomic<int32_t>& timeoutSeconds,
                                   std::function<void()> whileSilent)
    : running_(running), timeoutSeconds_(timeoutSeconds), whileSilent_(std::move(whileSilent)),
      thread_([this](std::stop_token stop) { Watch(stop); }) {}

void DataTimeoutWatch::Set(const std::function<int64_t()>& next) {
    int64_t since = since_.load();
    while (since != kRanOut) {
        if (since == kSilentTask) {
            since_.wait(kSilentTask);
            since = since_.load();
        } else if (since_.compare_exchange_weak(since, next())) {
            return;
        }
    }
}

void DataTimeoutWatch::Restart() {
    Set(SteadyMilliseconds);
}

void DataTimeoutWatch::Hold() {
    Set([] { return kHeld; });
}

bool DataTimeoutWatch::RanOut() const {
    return since_.load() == kRanOut;
}

void DataTimeoutWatch::Watch(std::stop_token stop) {
    // When whileSilent last ran.
    int64_t silentTaskAt = 0;
    while (!stop.stop_requested()) {
        if (running_.load() == 0) {
            sessionRunning_.store(0);
            return;
        }
        int64_t since = since_.load();
        const int64_t limit = int64_t{timeoutSeconds_.load()} * 1000 + kBeyondReadTimeoutMs;
        const int64_t now = SteadyMilliseconds();
        if (since >= 0 && now - since > limit && since_.compare_exchange_strong(since, kRanOut)) {
            sessionRunning_.store(0);
            return;
        }
        if (whileSilent_ && since >= 0 && now - std::max(since, silentTaskAt) >= kSilenceStepMs &&
            since_.compare_exchange_strong(since, kSilentTask)) {
            whileSilent_();
            silentTaskAt = SteadyMilliseconds();
            // The clock runs on from where it stood.
            since_.store(since);
            since_.notify_all();
        }
        MutexLock lock(wakeLock_);
        wake_.wait_for(lock, stop, kLookInterval, [] { return false; });
    }
}

} // namespace kel
