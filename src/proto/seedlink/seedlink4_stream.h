// The packets of a SeedLink 4 stream: "SE", the payload's format and subformat, the
// payload length (32 bits) and sequence (64 bits) little-endian, the station id with its
// length byte, then the payload.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "platform/net.h"
#include "platform/receive_buffer.h"
#include "proto/decode/mseed3.h"
#include "proto/status_counters.h"

namespace kel {

// Bytes of a packet head in front of the station id.
inline constexpr size_t kSeedLink4HeadBytes = 17;
// The longest station id and payload a packet may carry; a longer one ends the connection
// (the stream has no marker to find the next packet by).
inline constexpr size_t kMaxSeedLink4StationId = 255;
inline constexpr size_t kMaxSeedLink4Payload = kMaxMseed3RecordLength;
// Room for the longest packet taken.
inline constexpr size_t kSeedLink4PacketRoom =
    kSeedLink4HeadBytes + kMaxSeedLink4StationId + kMaxSeedLink4Payload;

struct SeedLink4Packet {
    // '2' miniSEED 2, '3' miniSEED 3, 'J' JSON, ...; 'D' data, 'I' info, ...
    char format = 0;
    char subformat = 0;
    uint64_t sequence = 0;
    std::string_view stationId;
    // The payload, in the reader's buffer, with the whole packet in front of it there.
    std::span<uint8_t> payload;
    // Offset of the payload in the buffer.
    size_t payloadOffset = 0;
};

enum class SeedLink4Read { kPacket, kFailed, kTimedOut, kMalformed };

// Reads one packet from the connection's stream into buffer (kSeedLink4PacketRoom bytes)
// and describes it in packet. Waits as the record reader does: only while stream is empty,
// within timeoutSeconds from the call for the first byte and again for the rest. Counts the
// packet's bytes in counters. Returns kPacket; kFailed on a socket failure, a closed
// connection or running cleared; kTimedOut when no byte or not the rest came in time;
// kMalformed when the bytes are no packet head or announce a station id or payload longer
// than allowed (the stream cannot be followed further).
SeedLink4Read ReadSeedLink4Packet(const SocketHandle& socket, ReceiveBuffer& stream,
                                  std::vector<uint8_t>& buffer, int timeoutSeconds,
                                  const std::atomic<int>& running, StatusCounters& counters,
                                  SeedLink4Packet& packet);

} // namespace kel
