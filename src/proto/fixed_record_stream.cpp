#include "proto/fixed_record_stream.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "proto/decode/mseed.h"

namespace kel {

namespace {

int64_t WholeSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// True when the peer has closed its side or the socket failed: no more bytes will come.
bool PeerClosed(int socket) {
    pollfd check{socket, POLLRDHUP, 0};
    return ::poll(&check, 1, 0) > 0 && (check.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

} // namespace

size_t FixedRecordSize(ServerKind kind) {
    return kind == ServerKind::kSeed ? kSeedLinkPacketSize : kFixedRecordSize;
}

int ReadFixedRecord(const SocketHandle& connection, std::span<uint8_t, kReceiveBufferSize> buffer,
                    ServerKind kind, int timeoutSeconds, const std::atomic<int>& running,
                    StatusCounters& counters) {
    const int socket = connection.get();
    const int64_t started = WholeSeconds();
    if (running.load() == 0)
        return -1;
    for (;;) {
        int waiting = 0;
        if (::ioctl(socket, FIONREAD, &waiting) != 0)
            return -1;
        // Any waiting byte starts the read. Waiting for a record's worth first can stall for
        // good on Linux loopback: with a partial packet queued the receive window may stay
        // shut, so the rest never comes; the rest is awaited below within the same timeout.
        if (waiting > 0)
            break;
        // A server that has closed will never complete the record.
        if (PeerClosed(socket))
            return -1;
        if (WholeSeconds() - started > timeoutSeconds)
            return -2;
        std::this_thread::sleep_for(std::chrono::milliseconds(kSocketPollMilliseconds));
        if (running.load() == 0)
            return -1;
    }
    if (running.load() == 0)
        return -1;
    counters.TickIdle(false);
    if (running.load() == 0)
        return -1;

    const size_t size = FixedRecordSize(kind);
    // The rest of a begun record is awaited in the same steps, so that a server that
    // stalls inside a packet cannot hold the worker past the data timeout or a stop.
    const int64_t begun = WholeSeconds();
    size_t have = 0;
    while (have < size) {
        pollfd wait{socket, POLLIN, 0};
        const int ready = ::poll(&wait, 1, kSocketPollMilliseconds);
        if (ready < 0 && errno != EINTR)
            return -1;
        if (ready <= 0) {
            if (running.load() == 0)
                return -1;
            if (WholeSeconds() - begun > timeoutSeconds)
                return -2;
            continue;
        }
        const ssize_t n = ::recv(socket, buffer.data() + have, size - have, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return -1;
        have += static_cast<size_t>(n);
        if (have < size && running.load() == 0)
            return -1;
    }
    counters.AddBytesReceived(static_cast<int>(size));
    if (running.load() != 0)
        counters.TickIdle(false);
    return 0;
}

NextResult FixedRecordStreamClient::Next(SampleBlock& block) {
    const ServerRecord& server = context_.server;
    const int result = ReadFixedRecord(socket_, receive_, server.kind, server.timeout.load(),
                                       context_.running, context_.counters);
    if (result != 0) {
        socket_.Close();
        return result == -2 ? NextResult::kDataTimeout : NextResult::kFailure;
    }
    const size_t size = FixedRecordSize(server.kind);
    if (!DecodeSeedPacket(std::span<uint8_t>(receive_.data(), size), block, context_.channels,
                          context_.status))
        return NextResult::kNoBlock;
    std::fill_n(receive_.begin(), size, uint8_t{0});
    return NextResult::kBlock;
}

} // namespace kel
