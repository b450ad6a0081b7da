/*
 * Moves bytes over sockets and turns each system call's result into a SocketIo value. WaitSocket
 * polls in short steps between looks at the running flag; the budgeted SendAll waits through it
 * before each send, while the other SendAll and ReceiveSome go straight to the socket. No state is
 * kept between calls, and errno still belongs to the failed call when kFailed comes back.
 */
#include "platform/socket_io.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace kel {

namespace {

bool WouldBlock(int error) {
    return error == EAGAIN || error == EWOULDBLOCK;
}

// Returns the result of one send: n bytes moved, or why none were.
SocketIo Sent(ssize_t n) {
    if (n > 0)
        return SocketIo::kDone;
    return n == 0 ? SocketIo::kClosed : SocketIo::kFailed;
}

} // namespace

int64_t SteadyWholeSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The extra second makes up for the fraction cut from since: a start at 100.9 gives since 100, and
// 5 seconds give the deadline 106.0, so 5.1 seconds are waited, not 4.1.
SocketDeadline WholeSecondsDeadline(int64_t since, int seconds) {
    return SocketDeadline(std::chrono::seconds(since + seconds + 1));
}

SocketIo WaitSocket(int socket, SocketEvent event, SocketDeadline deadline,
                    const std::atomic<int>& running, std::chrono::milliseconds step) {
    const short events = event == SocketEvent::kReadable ? POLLIN : POLLOUT;
    for (;;) {
        if (running.load() == 0)
            return SocketIo::kStopped;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return SocketIo::kTimedOut;
        // Rounded up, so that a wait never ends before its deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        pollfd wait{socket, events, 0};
        const int ready = ::poll(&wait, 1, static_cast<int>(std::min(left, step).count()));
        // An error or hang-up also counts as ready; the caller's next send or receive collects it.
        if (ready > 0)
            return SocketIo::kDone;
        if (ready < 0 && errno != EINTR)
            return SocketIo::kFailed;
    }
}

// Needs a blocking socket, because a full send buffer on a non-blocking one would end as kFailed
// with part of the bytes sent.
SocketIo SendAll(int socket, std::span<const uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (const SocketIo end = Sent(n); end != SocketIo::kDone)
            return end;
        bytes = bytes.subspan(static_cast<size_t>(n));
    }
    return SocketIo::kDone;
}

SocketIo SendAll(int socket, std::span<const uint8_t> bytes, std::chrono::milliseconds budget,
                 const std::atomic<int>& running) {
    budget = std::max(budget, std::chrono::milliseconds(0));
    while (!bytes.empty()) {
        // The deadline starts afresh on each pass, so a slow peer that keeps taking some bytes can
        // stretch the whole send far past budget.
        const SocketIo wait = WaitSocket(socket, SocketEvent::kWritable,
                                         std::chrono::steady_clock::now() + budget, running);
        if (wait != SocketIo::kDone)
            return wait;
        const ssize_t n = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && (errno == EINTR || WouldBlock(errno)))
            continue;
        if (const SocketIo end = Sent(n); end != SocketIo::kDone)
            return end;
        bytes = bytes.subspan(static_cast<size_t>(n));
    }
    return SocketIo::kDone;
}

SocketIo ReceiveSome(int socket, std::span<uint8_t> into, size_t& received) {
    received = 0;
    // Receiving into zero bytes can return 0, which would be taken below for end of file.
    if (into.empty())
        return SocketIo::kNothing;
    for (;;) {
        const ssize_t n = ::recv(socket, into.data(), into.size(), MSG_DONTWAIT);
        if (n > 0) {
            received = static_cast<size_t>(n);
            return SocketIo::kDone;
        }
        if (n == 0)
            return SocketIo::kClosed;
        if (errno == EINTR)
            continue;
        return WouldBlock(errno) ? SocketIo::kNothing : SocketIo::kFailed;
    }
}

} // namespace kel
