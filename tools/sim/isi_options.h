// The simulator's ISI side: what its IACP handshake answers, how packets are coded and
// the faults it injects.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kel::sim {

enum class IsiFault {
    kNone,
    kCloseMidFrame, // close after half of a packet frame
    kBadMagic,      // a frame whose magic is not "IACP"
    kOversize,      // a frame whose payload is longer than a client's 32768-byte buffer
    kSignature40,   // a packet frame with a 40-byte signature (acceptable)
    kSignature41,   // a packet frame with a 41-byte signature (one too many)
    kAlert,         // an alert frame with alertCode, then the connection is closed
    // An undecodable copy of the packet before it: a rate factor of 0, 16-bit samples
    // (data type 2), or compression 9.
    kNoRate,
    kInt16,
    kCompression9,
};

// What the acknowledgement of a data request does instead of echoing it.
enum class IsiAckFault {
    kNone,
    kFlood,      // 1007 entries without end
    kHeartbeats, // heartbeats without end
};

struct IsiSimOptions {
    // 1: plain 32-bit integers; 2: difference coding.
    int compression = 2;
    // Byte order field of plain packets: 0 little-endian data, else big-endian.
    int byteOrder = 1;
    // I/O time-out in ms that the handshake reply carries; 0: none is sent.
    int ioTimeout = 0;
    IsiFault fault = IsiFault::kNone;
    // Packet number (from 1, per connection) before which the fault happens.
    int faultAt = 0;
    uint32_t alertCode = 0;
    // Connections reset at once, before any handshake, counted from the start.
    int refuseFirst = 0;
    IsiAckFault ackFault = IsiAckFault::kNone;
};

// Returns the most samples a packet of options holds in a client's 32768-byte frame:
// every difference takes one byte (neighbouring samples differ by at most
// kMaxWaveformStep), the first sample up to five.
int IsiPacketCapacity(const IsiSimOptions& options);

// Parses the ISI option name with value into options. Returns false when name is none of
// them; otherwise true, with fault set to a message when value is bad.
bool ParseIsiOption(std::string_view name, std::string_view value, IsiSimOptions& options,
                    std::string& fault);

} // namespace kel::sim
