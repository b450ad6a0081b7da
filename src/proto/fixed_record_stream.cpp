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

// Returns the offset of the first whole packet head in bytes at or after from (from > 0), or
// 0 when there is none: a head inside a packet ends a short packet.
size_t NextHeadWithin(std::span<const uint8_t> bytes, size_t from) {
    // Only an 'S' can begin a head, so the search jumps from one to the next.
    const uint8_t* const data = bytes.data();
    for (size_t p = from; p + 8 <= bytes.size(); ++p) {
        const void* s = std::memchr(data + p, 'S', bytes.size() - 7 - p);
        if (s == nullptr)
            break;
        p = static_cast<size_t>(static_cast<const uint8_t*>(s) - data);
        if (IsPacketHead(bytes.subspan(p, 8)))
            return p;
    }
    return 0;
}

// The bytes that decide a SeedLink packet's length: the head and the shortest record.
constexpr size_t kPacketDecisionBytes = kSeedLinkHeaderBytes + kMinSeedRecordLength;
// Bytes taken at a time inside a packet. A head found among them leaves fewer than
// kPacketDecisionBytes of the next packet taken, so no byte of the packet after that one
// is taken before its head is seen.
constexpr size_t kPacketStepBytes = kMinSeedRecordLength;

} // namespace

int AwaitStreamBytes(int socket, ReceiveBuffer& stream, int64_t since, int timeoutSeconds,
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

namespace {

// Takes the rest of a fixed-size LISS record into buffer. Returns 0 when it is whole, else
// as AwaitStreamBytes.
int ReadLissRecord(int socket, ReceiveBuffer& stream, std::span<uint8_t> buffer, int64_t begun,
                   int timeoutSeconds, const std::atomic<int>& running) {
    size_t have = 0;
    while (have < kFixedRecordSize) {
        if (const int rc = AwaitStreamBytes(socket, stream, begun, timeoutSeconds, running);
            rc != 0)
            return rc;
        have += stream.Take(buffer.subspan(have, kFixedRecordSize - have));
        if (have < kFixedRecordSize && running.load() == 0)
            return -1;
    }
    return 0;
}

// Takes one SeedLink packet into buffer: a head, then as many record bytes as its blockette
// 1000 says (kFixedRecordSize without a valid one). A stream that lost its alignment (a
// short packet, a record longer than its packet) is found again at the next "SL" and
// sequence digits; skipped counts the bytes given up. Returns 0 with size set when the
// packet is whole, else as AwaitStreamBytes.
int ReadSeedLinkPacket(int socket, ReceiveBuffer& stream, std::span<uint8_t> buffer, int64_t begun,
                       int timeoutSeconds, const std::atomic<int>& running, size_t& size,
                       size_t& skipped) {
    size_t have = 0;
    // The packet's length once its head is checked; 0 before.
    size_t length = 0;
    // Where the search for a head inside the packet goes on.
    size_t searched = kSeedLinkHeaderBytes;
    for (;;) {
        size_t lose = 0;
        if (length == 0 && have >= kPacketDecisionBytes) {
            if (!IsPacketHead(buffer.first(kSeedLinkHeaderBytes))) {
                lose = FindPacketHead(buffer.first(have), 1);
            } else {
                const int record =
                    SeedRecordLength(buffer.subspan(kSeedLinkHeaderBytes, kMinSeedRecordLength));
                length = kSeedLinkHeaderBytes +
                         static_cast<size_t>(record > 0 ? record : kFixedRecordSize);
            }
        }
        if (length > 0) {
            lose = NextHeadWithin(buffer.first(have), searched);
            searched = std::max(searched, have - std::min<size_t>(have, 7));
            if (lose == 0 && have == length) {
                size = length;
                return 0;
            }
        }
        if (lose > 0) {
            std::memmove(buffer.data(), buffer.data() + lose, have - lose);
            have -= lose;
            skipped += lose;
            length = 0;
            searched = kSeedLinkHeaderBytes;
            // Bytes that keep coming without a packet are no data either.
            if (SteadyWholeSeconds() - begun > timeoutSeconds)
                return -2;
            continue;
        }
        if (const int rc = AwaitStreamBytes(socket, stream, begun, timeoutSeconds, running);
            rc != 0)
            return rc;
        const size_t want =
            length == 0 ? kPacketDecisionBytes - have : std::min(length - have, kPacketStepBytes);
        have += stream.Take(buffer.subspan(have, want));
        if (running.load() == 0)
            return -1;
    }
}

} // namespace

int ReadFixedRecord(const SocketHandle& connection, ReceiveBuffer& stream,
                    std::span<uint8_t, kReceiveBufferSize> buffer, ServerKind kind,
                    int timeoutSeconds, const std::atomic<int>& running, StatusCounters& counters,
                    size_t& size) {
    const int socket = connection.get();
    const int64_t started = SteadyWholeSeconds();
    if (running.load() == 0)
        return -1;
    // Any byte starts the record. Waiting for a record's worth first can stall for good on
    // Linux loopback: with a partial packet queued the receive window may stay shut, so
    // the rest never comes; the rest is awaited below within the same timeout.
    if (const int rc = AwaitStreamBytes(socket, stream, started, timeoutSeconds, running); rc != 0)
        return rc;
    if (running.load() == 0)
        return -1;
    counters.TickIdle(false);
    if (running.load() == 0)
        return -1;

    // The rest of a begun record is awaited in the same steps, so that a server that
    // stalls inside a packet cannot hold the worker past the data timeout or a stop.
    const int64_t begun = SteadyWholeSeconds();
    size_t skipped = 0;
    size = kFixedRecordSize;
    const int rc = kind == ServerKind::kSeed
                       ? ReadSeedLinkPacket(socket, stream, buffer, begun, timeoutSeconds, running,
                                            size, skipped)
                       : ReadLissRecord(socket, stream, buffer, begun, timeoutSeconds, running);
    if (rc != 0)
        return rc;
    if (skipped > 0)
        LogWriteF("ERROR: SEED:%zu bytes skipped to the next packet", skipped);
    counters.AddBytesReceived(static_cast<int>(size + skipped));
    if (running.load() != 0)
        counters.TickIdle(false);
    return 0;
}

NextResult FixedRecordStreamClient::Next(SampleBlock& block) {
    const ServerRecord& server = context_.server;
    size_t size = 0;
    const int result =
        ReadFixedRecord(socket_, stream_, receive_, server.kind, server.timeout.load(),
                        context_.running, context_.counters, size);
    if (result != 0) {
        Close();
        return result == -2 ? NextResult::kDataTimeout : NextResult::kFailure;
    }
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
