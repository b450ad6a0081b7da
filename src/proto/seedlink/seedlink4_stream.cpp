/*
 * Reads one SeedLink 4 packet from a connection into a caller's buffer. It waits for the first
 * bytes, takes the fixed-size head, checks the signature and payload length, and only then takes
 * the station id and payload, whose lengths the head gives. The packet is described by positions
 * in that buffer, and bytes received beyond it stay in the ReceiveBuffer, so the same stream must
 * be passed on every call for a connection.
 */
#include "proto/seedlink/seedlink4_stream.h"

#include <cstring>

#include "platform/socket_io.h"
#include "proto/fixed_record_stream.h"

namespace kel {

namespace {

// Takes count bytes into buffer from offset on. Returns 0 when they are there, else as
// AwaitStreamBytes.
int TakeBytes(int socket, ReceiveBuffer& stream, std::vector<uint8_t>& buffer, size_t offset,
              size_t count, int64_t begun, int timeoutSeconds, const std::atomic<int>& running) {
    size_t have = 0;
    // Take may deliver fewer bytes than asked for, so have tracks the progress. begun is passed on
    // unchanged, so a new piece does not restart the timeout.
    while (have < count) {
        if (const int rc = AwaitStreamBytes(socket, stream, begun, timeoutSeconds, running);
            rc != 0)
            return rc;
        have += stream.Take(std::span(buffer).subspan(offset + have, count - have));
        // A stop wins even when the last byte has just arrived.
        if (running.load() == 0)
            return -1;
    }
    return 0;
}

SeedLink4Read ReadResult(int rc) {
    return rc == -2 ? SeedLink4Read::kTimedOut : SeedLink4Read::kFailed;
}

} // namespace

SeedLink4Read ReadSeedLink4Packet(const SocketHandle& connection, ReceiveBuffer& stream,
                                  std::vector<uint8_t>& buffer, int timeoutSeconds,
                                  const std::atomic<int>& running, StatusCounters& counters,
                                  SeedLink4Packet& packet) {
    const int socket = connection.get();
    buffer.resize(kSeedLink4PacketRoom);
    if (running.load() == 0)
        return SeedLink4Read::kFailed;
    if (const int rc =
            AwaitStreamBytes(socket, stream, SteadyWholeSeconds(), timeoutSeconds, running);
        rc != 0)
        return ReadResult(rc);
    counters.TickIdle(false);
    // The rest of a begun packet is awaited within the same timeout again, so that a
    // server that stalls inside one cannot hold the worker past it.
    const int64_t begun = SteadyWholeSeconds();
    if (const int rc = TakeBytes(socket, stream, buffer, 0, kSeedLink4HeadBytes, begun,
                                 timeoutSeconds, running);
        rc != 0)
        return ReadResult(rc);
    if (buffer[0] != 'S' || buffer[1] != 'E')
        return SeedLink4Read::kMalformed;
    uint32_t payloadLength = 0;
    std::memcpy(&payloadLength, buffer.data() + 4, sizeof payloadLength);
    std::memcpy(&packet.sequence, buffer.data() + 8, sizeof packet.sequence);
    const size_t idLength = buffer[16];
    // Must come before the second TakeBytes: the buffer has a fixed size, and an unchecked length
    // could run past its end. idLength needs no such test, as one byte holds at most 255.
    if (payloadLength > kMaxSeedLink4Payload)
        return SeedLink4Read::kMalformed;
    const size_t rest = idLength + payloadLength;
    if (const int rc = TakeBytes(socket, stream, buffer, kSeedLink4HeadBytes, rest, begun,
                                 timeoutSeconds, running);
        rc != 0)
        return ReadResult(rc);
    packet.format = static_cast<char>(buffer[2]);
    packet.subformat = static_cast<char>(buffer[3]);
    packet.stationId = {reinterpret_cast<const char*>(buffer.data()) + kSeedLink4HeadBytes,
                        idLength};
    packet.payloadOffset = kSeedLink4HeadBytes + idLength;
    // The payload is a view into buffer, not a copy, so the next read into the same buffer
    // overwrites it.
    packet.payload = std::span(buffer).subspan(packet.payloadOffset, payloadLength);
    counters.AddBytesReceived(static_cast<int>(kSeedLink4HeadBytes + rest));
    if (running.load() != 0)
        counters.TickIdle(false);
    return SeedLink4Read::kPacket;
}

} // namespace kel
