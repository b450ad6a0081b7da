// Waits, sends and receives on a socket that give up as soon as the running flag is
// cleared: the one place for the stop check, the time budget and the rule that a call
// interrupted by a signal is made again. Every wait looks at the flag at least every
// step, so a stop never sits out a long time-out.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

namespace kel {

// How often a wait looks at the running flag unless it is given its own step.
inline constexpr std::chrono::milliseconds kSocketWaitStep{100};

enum class SocketEvent { kReadable, kWritable };

// How a wait, a send or a receive ended.
enum class SocketIo {
    kDone,     // ready, everything sent, or bytes received
    kNothing,  // no byte was waiting (receives only)
    kClosed,   // the peer has closed: end of file, or a send that moved nothing
    kTimedOut, // the deadline or the time budget passed
    kStopped,  // the running flag was found clear
    kFailed,   // a system call failed; errno tells why
};

using SocketDeadline = std::chrono::steady_clock::time_point;

// Returns the whole seconds of the steady clock, from which the waits that count their
// time-out in whole seconds start.
int64_t SteadyWholeSeconds();

// Returns the deadline of such a wait: it runs out once more than seconds whole seconds
// have passed since the whole second since.
SocketDeadline WholeSecondsDeadline(int64_t since, int seconds);

// Waits until socket is readable (bytes, end of file or an error to collect) or
// writable, polling in steps of at most step and looking at running before each one.
// Returns kDone, kStopped when running is clear, kTimedOut once deadline has passed,
// kFailed when a poll failed (errno as it left it).
SocketIo WaitSocket(int socket, SocketEvent event, SocketDeadline deadline,
                    const std::atomic<int>& running,
                    std::chrono::milliseconds step = kSocketWaitStep);

// Sends all of bytes on a blocking socket, without a SIGPIPE. Returns kDone, kClosed
// when a send moved nothing, kFailed when a send failed (errno as it left it).
SocketIo SendAll(int socket, std::span<const uint8_t> bytes);

// Sends all of bytes on a non-blocking socket, waiting before each send until it is
// writable, each wait for at most budget. Returns kDone, kStopped, kTimedOut, kClosed or
// kFailed as WaitSocket and SendAll do.
SocketIo SendAll(int socket, std::span<const uint8_t> bytes, std::chrono::milliseconds budget,
                 const std::atomic<int>& running);

// Receives, without waiting, what socket holds into into (at most its size); received
// gets the count. Returns kDone when bytes came, kNothing when none were waiting (or into
// is empty), kClosed at end of file, kFailed when the receive failed (errno as it left it).
SocketIo ReceiveSome(int socket, std::span<uint8_t> into, size_t& received);

} // namespace kel
