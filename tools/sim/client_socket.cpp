/*
 * Sends to and reads from one client of the simulator without blocking for long. Each loop waits
 * in poll for a short step at most and then looks at the stop flag again, so another thread can
 * end it. False means stop, a closed connection or an error, and the caller cannot tell which;
 * ReadCommandLine also gives it for an overlong line. Waits are measured on the steady clock, and
 * SteadyAt turns a wall-clock time into such a deadline. The waiting functions discard what the
 * client sends, while ReadCommandLine keeps unread bytes in its CommandInput for the next call.
 */
#include "sim/client_socket.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace kel::sim {

namespace {

// Bounds how long a raised stop flag can go unnoticed while a loop waits in poll.
constexpr int kStepMilliseconds = 100;
constexpr size_t kLongestLine = 4096;

} // namespace

bool SendBytes(int socket, std::span<const uint8_t> bytes, const std::atomic<bool>& stop) {
    while (!bytes.empty()) {
        if (stop.load())
            return false;
        pollfd wait{socket, POLLOUT, 0};
        const int ready = ::poll(&wait, 1, kStepMilliseconds);
        if (ready < 0 && errno != EINTR)
            return false;
        // A timeout or an interrupted poll goes back to the top, where the stop flag is read
        // again.
        if (ready <= 0)
            continue;
        if ((wait.revents & (POLLERR | POLLHUP)) != 0)
            return false;
        // MSG_NOSIGNAL turns a closed connection into an error return instead of a SIGPIPE that
        // could end the process. MSG_DONTWAIT makes send take what fits now, even on a blocking
        // socket; the rest goes in later rounds.
        const ssize_t n = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (n <= 0)
            return false;
        bytes = bytes.subspan(static_cast<size_t>(n));
    }
    return true;
}

bool SendText(int socket, std::string_view text, const std::atomic<bool>& stop) {
    return SendBytes(socket, {reinterpret_cast<const uint8_t*>(text.data()), text.size()}, stop);
}

// Returns true once the deadline is reached. Input that arrives meanwhile is read and lost, so
// this must not run while a command from the client still matters.
bool WaitUntil(int socket, std::chrono::steady_clock::time_point deadline,
               const std::atomic<bool>& stop) {
    for (;;) {
        if (stop.load())
            return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The cast drops fractions, so less than one millisecond left counts as reached; poll
        // would otherwise be called with a timeout of 0.
        if (left.count() <= 0)
            return true;
        pollfd wait{socket, POLLIN | POLLRDHUP, 0};
        const int ready =
            ::poll(&wait, 1, static_cast<int>(std::min<int64_t>(left.count(), kStepMilliseconds)));
        if (ready < 0 && errno != EINTR)
            return false;
        if (ready <= 0)
            continue;
        char dropped[512];
        // Reading is what reveals a closed connection, as a result of 0. It also empties the
        // socket, since unread input would make poll return at once in every round.
        const ssize_t n = ::recv(socket, dropped, sizeof dropped, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK))
            return false;
    }
}

bool WaitSeconds(int socket, double seconds, const std::atomic<bool>& stop) {
    return WaitUntil(socket,
                     std::chrono::steady_clock::now() +
                         std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                             std::chrono::duration<double>(seconds)),
                     stop);
}

bool StallStream(int socket, double seconds, StallFill fill,
                 const std::function<std::vector<uint8_t>()>& keepAlive,
                 const std::atomic<bool>& stop) {
    if (fill == StallFill::kSilence)
        return WaitSeconds(socket, seconds, stop);
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                           std::chrono::duration<double>(seconds));
    std::vector<uint8_t> message;
    size_t at = 0;
    while (std::chrono::steady_clock::now() < until) {
        if (fill == StallFill::kKeepAlives) {
            if (!SendBytes(socket, keepAlive(), stop))
                return false;
        } else {
            // One byte goes out per round, about one a second, so a 520-byte message takes nearly
            // nine minutes. A new message is fetched when the last is used up; it must not be
            // empty, as the line below takes a byte from it.
            if (at == message.size()) {
                message = keepAlive();
                at = 0;
            }
            if (!SendBytes(socket, std::span(message).subspan(at++, 1), stop))
                return false;
        }
        // The earlier of the two times ends the wait, so the last round does not run a full second
        // past the end of the stall.
        if (!WaitUntil(socket,
                       std::min(until, std::chrono::steady_clock::now() + std::chrono::seconds(1)),
                       stop))
            return false;
    }
    return true;
}

double WallNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A time already past gives the present moment. The wait is fixed here, so later changes to the
// system clock do not move the deadline.
std::chrono::steady_clock::time_point SteadyAt(double wallTime) {
    const double wait = std::max(0.0, wallTime - WallNow());
    return std::chrono::steady_clock::now() +
           std::chrono::duration_cast<std::chrono::steady_clock::duration>(
               std::chrono::duration<double>(wait));
}

// The line is returned with its ending, which may be CR, LF or both. One recv can bring several
// commands, so the bytes after the first ending stay in input, and the same input must be passed
// in each call for a connection.
bool ReadCommandLine(int socket, CommandInput& input, std::string& line,
                     const std::atomic<bool>& stop) {
    std::string& pending = input.pending;
    for (;;) {
        // The previous line ended in a CR with nothing behind it. If "DATA\r" was returned and
        // "\nEND\r" comes next, the LF is dropped here; otherwise it would count as an empty line.
        // The flag waits until there is a byte to look at.
        if (input.afterCr && !pending.empty()) {
            if (pending.front() == '\n')
                pending.erase(0, 1);
            input.afterCr = false;
        }
        size_t end = pending.find_first_of("\r\n");
        if (end != std::string::npos) {
            // A CR that came last answers at once: its client may wait for the reply
            // before it sends more.
            if (pending[end] == '\r' && end + 1 == pending.size())
                input.afterCr = true;
            else if (pending[end] == '\r' && pending[end + 1] == '\n')
                ++end;
            line = pending.substr(0, end + 1);
            pending.erase(0, end + 1);
            return true;
        }
        // Checked after the search for an ending, so a complete line already received is still
        // returned when stop is set. The limit stops a client that sends no line ending from
        // growing pending without end.
        if (pending.size() > kLongestLine || stop.load())
            return false;
        pollfd wait{socket, POLLIN, 0};
        const int ready = ::poll(&wait, 1, kStepMilliseconds);
        if (ready < 0 && errno != EINTR)
            return false;
        if (ready <= 0)
            continue;
        char buffer[1024];
        const ssize_t n = ::recv(socket, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (n <= 0)
            return false;
        pending.append(buffer, static_cast<size_t>(n));
    }
}

} // namespace kel::sim
