// Waiting for something another thread or process does, with a deadline, instead of a
// fixed sleep that only guesses how long it takes.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace kel::test {

// Polls done() until it holds or seconds have passed; returns done().
bool WaitUntil(const std::function<bool()>& done, int seconds = 60);

// Polls text() until it holds part or seconds have passed (a log line written, a request
// the simulator recorded); returns whether it does.
bool WaitForText(const std::function<std::string()>& text, std::string_view part, int seconds = 60);

} // namespace kel::test
