// An xfer data packet: a format-1 packet carries n samples of one configured channel,
// plain (in one of two byte orders) or difference coded; a format-3 packet carries data
// bytes but no samples. Decoding leaves n samples of the channel's word size in host
// byte order in the packet's data area.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "proto/xfer/xfer_config.h"

namespace kel {

// Bytes of the packet's data area, and the most data bytes a packet may carry.
inline constexpr size_t kXferDataArea = 4096;
inline constexpr int32_t kXferMaxDataBytes = 1024;

struct XferPacket {
    uint16_t format = 0;
    uint16_t stationIndex = 0;
    uint16_t channelIndex = 0;
    // Time of the first sample.
    double tbegin = 0;
    // Handed on as it came (xferPacketInfo).
    uint16_t word = 0;
    uint16_t compression = 0;
    int32_t nsamples = 0;
    int32_t byteCount = 0;
    // Word size of the packet's channel after decoding (2 or 4); 0 for a packet that
    // yields no samples.
    uint32_t wordSize = 0;
    // A format-1 packet whose station or channel index lies outside the configuration:
    // received, but nothing of it is used.
    bool outsideConfig = false;
    // The station and channel indices come from this packet's head (a format-1 body of
    // at least its head's length), also when the rest of it is refused.
    bool headRead = false;
    alignas(4) uint8_t data[kXferDataArea] = {};
};

// Decodes n coded values into the 4096-byte scratch (16-bit values for word size 2,
// 32-bit for 4) and copies them back into the packet's data area, or puts plain samples
// into host order. A format-3 packet is left as it is, and so is one whose station or
// channel lies outside config (outsideConfig set). Returns 0, or the error number: 11
// word size not 2 or 4 or compression not 0 or 1, 10 when n samples exceed the data
// area, 14 when the data bytes end before n samples.
int xfer_Decompress(const XferConfig& config, XferPacket& packet,
                    std::span<uint8_t, kXferDataArea> scratch);

// Decodes the format of a data message body into packet and, for format 1, its head:
// station and channel indices (headRead set), time, packet word, compression and sample
// count. Returns 0, or the error number: 3 format neither 1 nor 3, 14 a body shorter
// than its head, 15 microseconds of 1000000 or more (the indices are read then).
int xfer_DecodeHead(std::span<const uint8_t> body, XferPacket& packet);

// Decodes a data message body into packet (format, header, data) and decompresses it
// with the channel's format from config. Returns 0, or the error number: those of
// xfer_DecodeHead, 10 more than 1024 data bytes, 11 a negative byte count, 14 a body
// shorter than its counts, and those of xfer_Decompress.
int xfer_DecodeWav(std::span<const uint8_t> body, const XferConfig& config, XferPacket& packet,
                   std::span<uint8_t, kXferDataArea> scratch);

} // namespace kel
