#include "proto/fixed_record_stream.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>

#include "platform/socket_io.h"
#include "proto/decode/mseed.h"
#include "util/log.h"

namespace kel {

namespace {

// Waits until stream holds a byte, receiving what the socket holds; the socket is waited
// for only while the stream is empty, in steps of 100 ms that look at running. Returns 0
// when a byte is there; -1 on a socket failure, when the server has closed (no byte will
// come) or running is cleared; -2 when more than timeoutSeconds whole seconds have
// passed since since.
int AwaitBytes(int socket, ReceiveBuffer& stream, int64_t since, int timeoutSeconds,
               const std::atomic<int>& running) {
    const SocketDeadline deadline = WholeSecondsDeadline(since, timeoutSeconds);
    while (stream.empty()) {
        switch (stream.Receive(socket)) {
        case ReceiveBuffer::Fill::kReceived:
            continue;
        case ReceiveBuffer::Fill::kClosed:
        case ReceiveBuffer::Fill::kFailed:
            return -1;
        case ReceiveBuffer::Fill::kNothing:
            break;
        }
        switch (WaitSocket(socket, SocketEvent::kReadable, deadline, running,
                           std::chrono::milliseconds(kSocketPollMilliseconds))) {
        case SocketIo::kDone:
            continue;
        case SocketIo::kTimedOut:
            return -2;
        default:
            return -1;
        }
    }
    return 0;
}

// True when bytes hold "SL" and six hexadecimal digits: the head of a SeedLink packet.
bool IsPacketHead(std::span<const uint8_t> bytes) {
    if (bytes.size() < 8 || bytes[0] != 'S' || bytes[1] != 'L')
        return false;
    return std::all_of(bytes.begin() + 2, bytes.begin() + 8,
                       [](uint8_t c) { return std::isxdigit(c) != 0; });
}

// Returns the first offset from from on where a whole packet head lies in bytes, or where
// the bytes up to the end could begin one; bytes.size() when there is none.
size_t FindPacketHead(std::span<const uint8_t> bytes, size_t from) {
    for (size_t p = from; p < bytes.size(); ++p) {
        const std::span<const uint8_t> rest = bytes.subspan(p);
        if (rest.size() >= 8
                ? IsPacketHead(rest.first(8))
                : std::equal(rest.begin(), rest.end(), "SL00000000", [](uint8_t c, char want) {
                      return want == '0' ? std::isxdigit(c) != 0 : c == want;
                  }))
            return p;
    }
    return bytes.size();
}

// Returns how many bytes before a packet head the packet in bytes (a full packet read)
// must lose: 0 when it begins with a head and no other head lies inside it; the offset of
// the first head after a short packet; the offset of the first (possible) head otherwise.
size_t BytesBeforePacket(std::span<const uint8_t> bytes) {
    if (!IsPacketHead(bytes.first(8)))
        return FindPacketHead(bytes, 1);
    // A short packet: the next one's head lies within these bytes. Only an 'S' can begin
    // one, so the search jumps from one to the next.
    const uint8_t* const data = bytes.data();
    for (size_t p = 8; p + 8 <= bytes.size(); ++p) {
        const void* s = std::memchr(data + p, 'S', bytes.size() - 7 - p);
        if (s == nullptr)
            break;
        p = static_cast<size_t>(static_cast<const uint8_t*>(s) - data);
        if (IsPacketHead(bytes.subspan(p, 8)))
            return p;
    }
    return 0;
}

} // namespace

size_t FixedRecordSize(ServerKind kind) {
    return kind == ServerKind::kSeed ? kSeedLinkPacketSize : kFixedRecordSize;
}

int ReadFixedRecord(const SocketHandle& connection, ReceiveBuffer& stream,
                    std::span<uint8_t, kReceiveBufferSize> buffer, ServerKind kind,
                    int timeoutSeconds, const std::atomic<int>& running, StatusCounters& counters) {
    const int socket = connection.get();
    const int64_t started = SteadyWholeSeconds();
    if (running.load() == 0)
        return -1;
    // Any byte starts the record. Waiting for a record's worth first can stall for good on
    // Linux loopback: with a partial packet queued the receive window may stay shut, so
    // the rest never comes; the rest is awaited below within the same timeout.
    if (const int rc = AwaitBytes(socket, stream, started, timeoutSeconds, running); rc != 0)
        return rc;
    if (running.load() == 0)
        return -1;
    counters.TickIdle(false);
    if (running.load() == 0)
        return -1;

    const size_t size = FixedRecordSize(kind);
    // The rest of a begun record is awaited in the same steps, so that a server that
    // stalls inside a packet cannot hold the worker past the data timeout or a stop.
    const int64_t begun = SteadyWholeSeconds();
    size_t have = 0;
    size_t skipped = 0;
    for (;;) {
        if (have == size) {
            // A SeedLink stream that lost its alignment (a short packet, a record longer
            // than its packet) is found again at the next "SL" and sequence digits.
            const size_t lose =
                kind == ServerKind::kSeed ? BytesBeforePacket(buffer.first(size)) : 0;
            if (lose == 0)
                break;
            std::memmove(buffer.data(), buffer.data() + lose, size - lose);
            have -= lose;
            skipped += lose;
            // Bytes that keep coming without a packet are no data either.
            if (SteadyWholeSeconds() - begun > timeoutSeconds)
                return -2;
        }
        if (const int rc = AwaitBytes(socket, stream, begun, timeoutSeconds, running); rc != 0)
            return rc;
        have += stream.Take(buffer.subspan(have, size - have));
        if (have < size && running.load() == 0)
            return -1;
    }
    if (skipped > 0)
        LogWriteF("ERROR: SEED:%zu bytes skipped to the next packet", skipped);
    counters.AddBytesReceived(static_cast<int>(size + skipped));
    if (running.load() != 0)
        counters.TickIdle(false);
    return 0;
}

NextResult FixedRecordStreamClient::Next(SampleBlock& block) {
    const ServerRecord& server = context_.server;
    const int result = ReadFixedRecord(socket_, stream_, receive_, server.kind,
                                       server.timeout.load(), context_.running, context_.counters);
    if (result != 0) {
        Close();
        return result == -2 ? NextResult::kDataTimeout : NextResult::kFailure;
    }
    const size_t size = FixedRecordSize(server.kind);
    SeedRefusal refusal = SeedRefusal::kNone;
    if (!DecodeSeedPacket(std::span<uint8_t>(receive_.data(), size), block, context_.channels,
                          context_.status, &refusal, &lines_)) {
        // LISS records carry no marker to find the next one by: after a few records in a
        // row that make no sense the stream has lost its alignment, and a new connection
        // starts it afresh.
        if (refusal == SeedRefusal::kUndecodable && server.kind == ServerKind::kLiss &&
            ++undecodableInARow_ >= kLissUndecodableLimit) {
            LogWriteF("ERROR: LISS:%d undecodable records in a row from -> %s; reconnecting",
                      undecodableInARow_, server.host);
            Close();
            return NextResult::kFailure;
        }
        return NextResult::kNoBlock;
    }
    undecodableInARow_ = 0;
    std::fill_n(receive_.begin(), size, uint8_t{0});
    return NextResult::kBlock;
}

} // namespace kel
