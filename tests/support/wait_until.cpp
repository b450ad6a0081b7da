/*
 * Polls a condition every 20 ms until a steady-clock deadline.
 */
#include "support/wait_until.h"

#include <chrono>
#include <thread>

namespace kel::test {

bool WaitUntil(const std::function<bool()>& done, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Asked again even after success, so a condition met during the last sleep still counts.
    return done();
}

bool WaitForText(const std::function<std::string()>& text, std::string_view part, int seconds) {
    // Calls text() afresh on each poll.
    return WaitUntil([&] { return text().find(part) != std::string::npos; }, seconds);
}

} // namespace kel::test
