// The simulator's side of one client connection: sends that give way to a stop, waits
// that notice the client leaving, and command lines.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "sim/sim_options.h"

namespace kel::sim {

// Sends all of bytes, waiting for room in 100 ms steps. Returns false when the client is
// gone or stop was set.
bool SendBytes(int socket, std::span<const uint8_t> bytes, const std::atomic<bool>& stop);

// Messages for one client gathered in one buffer, so that a backfill costs one send for
// many of them.
class BufferedSender {
public:
    // Size at which the gathered bytes go out.
    static constexpr size_t kFlushBytes = 64 * 1024;

    BufferedSender(int socket, const std::atomic<bool>& stop) : socket_(socket), stop_(stop) {
        pending_.reserve(kFlushBytes);
    }
    // The bytes not sent yet; messages are appended here.
    std::vector<uint8_t>& pending() { return pending_; }
    // Appends bytes and sends when the buffer is full. Returns false when a send failed.
    bool Append(std::span<const uint8_t> bytes) {
        pending_.insert(pending_.end(), bytes.begin(), bytes.end());
        return MaybeFlush();
    }
    // Sends when the buffer is full. Returns false when the send failed.
    bool MaybeFlush() { return pending_.size() < kFlushBytes || Flush(); }
    // Sends what is gathered. Returns false when the client is gone or stop was set.
    bool Flush() {
        const bool sent = SendBytes(socket_, pending_, stop_);
        pending_.clear();
        return sent;
    }

private:
    int socket_;
    const std::atomic<bool>& stop_;
    std::vector<uint8_t> pending_;
};

// Sends text; as SendBytes.
bool SendText(int socket, std::string_view text, const std::atomic<bool>& stop);

// Waits until deadline, reading and dropping whatever the client sends. Returns false
// when the client closed the connection or stop was set.
bool WaitUntil(int socket, std::chrono::steady_clock::time_point deadline,
               const std::atomic<bool>& stop);

// As WaitUntil, for the given number of seconds from now: a stalled stream.
bool WaitSeconds(int socket, double seconds, const std::atomic<bool>& stop);

// Stalls a stream for seconds as fill says, taking each keep-alive message from
// keepAlive. Returns false when the client is gone or stop was set.
bool StallStream(int socket, double seconds, StallFill fill,
                 const std::function<std::vector<uint8_t>()>& keepAlive,
                 const std::atomic<bool>& stop);

// The wall clock in seconds since 1970, the time base of the records sent.
double WallNow();

// The steady clock's time at wallTime, or now when that has passed, so that waits for
// a record's release do not jump with the wall clock.
std::chrono::steady_clock::time_point SteadyAt(double wallTime);

// What a client sent beyond the command lines read so far.
struct CommandInput {
    std::string pending;
    // The last line ended in a CR that came last: an LF that comes next belongs to it.
    bool afterCr = false;
};

// Reads the next line, its line end included, into line: a line ends in CR, LF or CR LF,
// as clients differ. Returns false when the client closed, stop was set or a line grew
// past 4096 bytes.
bool ReadCommandLine(int socket, CommandInput& input, std::string& line,
                     const std::atomic<bool>& stop);

} // namespace kel::sim
