/*
 * Prints each status text on stdout as one line with a time stamp, flushed at once so that a pipe
 * shows it without delay.
 */
#include "app/headless/headless_status_view.h"

#include "util/printable_text.h"

#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

namespace kel {

void HeadlessStatusView::StatusChanged(std::string_view text) {
    static std::mutex lock;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[16];
    std::strftime(stamp, sizeof stamp, "%H:%M:%S", &local);
    const std::string line = std::string(stamp) + " " + PrintableText(text) + "\n";
    // The line is already complete, so the lock covers only its output.
    std::lock_guard guard(lock);
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
}

} // namespace kel
