// What the simulator's xfer side serves beyond the common options: sample compression,
// the channels sent as 16-bit words, the status that ends a bounded window, and the
// faults only this protocol has.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kel::sim {

// A packet a client cannot take, sent as a server sends one it holds in its buffer.
enum class XferBadPacket {
    kNone,
    kError10,      // claims (and carries) 1025 data bytes
    kError11,      // compression 2
    kError12,      // a message longer than a client's 362,256-byte buffer
    kMicroseconds, // the samples of the packet after it, at microseconds 0xFFFFFFFF
};

struct XferSimOptions {
    // 0: plain samples in the byte order of --order; 1: difference coding.
    int compression = 1;
    // Channel codes sent as 16-bit words; every other channel as 32-bit words.
    std::vector<std::string> shortChannels;
    // Status sent once every packet before --end is out (-1: none, stay silent).
    int endStatus = -1;
    // Status sent instead of the configuration (-1: none).
    int configStatus = -1;
    // Stations in the configuration, padded with empty ones (0: only the requested).
    int configStations = 0;
    // Sample interval of every channel in the configuration, microseconds (-1: from the
    // rate).
    int configInterval = -1;
    // Faults counted in data packets of one connection (0: off): an extra packet the
    // client must refuse before packet N; an extra format-3 packet before packet N;
    // after N packets half of the next one, then a close.
    XferBadPacket badPacket = XferBadPacket::kNone;
    int badPacketAt = 0;
    int format3At = 0;
    int closeInside = 0;
};

// Takes the xfer option name with its value into options. Returns false when name is
// none of them; otherwise true, with fault set to the message when value is bad.
bool ParseXferOption(std::string_view name, std::string_view value, XferSimOptions& options,
                     std::string& fault);

// Returns the most samples a packet of these options always holds within 1024 bytes.
int XferPacketCapacity(const XferSimOptions& options);

// Returns whether channel goes out as 16-bit words.
bool IsShortChannel(const XferSimOptions& options, std::string_view channel);

// Returns the usage text of the xfer options.
std::string_view XferUsage();

} // namespace kel::sim
