/*
 * Creates the status view on request, then holds the calling thread in a loop that runs
 * everySecond about once a second until a stop signal arrives.
 */
#include "app/headless/headless_front_end.h"

#include <chrono>

namespace kel {

StatusView& HeadlessFrontEnd::OpenView(const std::atomic<int>& running, bool silentMode,
                                       const GroupList& /*groups*/,
                                       const StatusCounters& /*counters*/) {
    view_ = std::make_unique<HeadlessStatusView>(running);
    view_->SetSilentMode(silentMode);
    return *view_;
}

void HeadlessFrontEnd::RunUntilStop(const std::function<void()>& everySecond) {
    auto next = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            next - std::chrono::steady_clock::now());
        // A passed deadline gives a negative wait, which poll would take as no time limit, hence
        // the floor of 0.
        if (stop_.Wait(static_cast<int>(std::max<int64_t>(left.count(), 0))))
            return;
        if (std::chrono::steady_clock::now() >= next) {
            // Stepping from the old deadline instead of from now keeps small delays from adding
            // up.
            next += std::chrono::seconds(1);
            if (everySecond)
                everySecond();
        }
    }
}

} // namespace kel
