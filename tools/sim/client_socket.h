// The simulator's side of one client connection: sends that give way to a stop, waits
// that notice the client leaving, and command lines.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <span>
#include <string>

namespace kel::sim {

// Sends all of bytes, waiting for room in 100 ms steps. Returns false when the client is
// gone or stop was set.
bool SendBytes(int socket, std::span<const uint8_t> bytes, const std::atomic<bool>& stop);

// Sends text; as SendBytes.
bool SendText(int socket, std::string_view text, const std::atomic<bool>& stop);

// Waits until deadline, reading and dropping whatever the client sends. Returns false
// when the client closed the connection or stop was set.
bool WaitUntil(int socket, std::chrono::steady_clock::time_point deadline,
               const std::atomic<bool>& stop);

// As WaitUntil, for the given number of seconds from now: a stalled stream.
bool WaitSeconds(int socket, double seconds, const std::atomic<bool>& stop);

// The wall clock in seconds since 1970, the time base of the records sent.
double WallNow();

// The steady clock's time at wallTime, or now when that has passed, so that waits for
// a record's release do not jump with the wall clock.
std::chrono::steady_clock::time_point SteadyAt(double wallTime);

// Reads the next line, its line end included, into line; pending keeps bytes received
// beyond it. Returns false when the client closed, stop was set or a line grew past
// 4096 bytes.
bool ReadCommandLine(int socket, std::string& pending, std::string& line,
                     const std::atomic<bool>& stop);

} // namespace kel::sim
