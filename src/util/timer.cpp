/*
 * Pauses the calling thread with sleep_for, which may last longer than asked.
 */
#include "util/timer.h"

#include <chrono>
#include <thread>

namespace kel {

void util_sleep_ms(int milliseconds) {
    if (milliseconds > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

} // namespace kel
