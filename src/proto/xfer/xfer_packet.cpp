#include "proto/xfer/xfer_packet.h"

#include <cstring>

#include "proto/xfer/xfer_errors.h"
#include "proto/xfer/xfer_time.h"
#include "util/compress.h"
#include "util/pack.h"
#include "util/swap.h"

namespace kel {

namespace {

constexpr size_t kFormat1HeadBytes = 26;
constexpr size_t kFormat3HeadBytes = 6;

// Checks the data byte count at p and copies the bytes behind it into the packet.
int TakeData(std::span<const uint8_t> body, size_t countAt, XferPacket& packet) {
    const int32_t count = static_cast<int32_t>(util_read32(body.data() + countAt));
    if (count > kXferMaxDataBytes)
        return kXferTooLarge;
    if (count < 0)
        return kXferBadValue;
    const size_t from = countAt + 4;
    if (body.size() - from < static_cast<size_t>(count))
        return kXferShortMessage;
    packet.byteCount = count;
    std::memcpy(packet.data, body.data() + from, static_cast<size_t>(count));
    return 0;
}

} // namespace

int xfer_Decompress(const XferConfig& config, XferPacket& packet,
                    std::span<uint8_t, kXferDataArea> scratch) {
    packet.wordSize = 0;
    if (packet.format == 3)
        return 0;
    if (packet.stationIndex >= config.stationCount ||
        packet.channelIndex >= config.stations[packet.stationIndex].channelCount) {
        packet.outsideConfig = true;
        return 0;
    }
    const XferChannel& channel = config.stations[packet.stationIndex].channels[packet.channelIndex];
    const uint32_t size = channel.wordSize;
    if (size != 2 && size != 4)
        return kXferBadValue;
    if (packet.compression > 1)
        return kXferBadValue;
    const int n = packet.nsamples;
    if (n < 0 || static_cast<size_t>(n) > kXferDataArea / size)
        return kXferTooLarge;
    const size_t bytes = static_cast<size_t>(n) * size;
    if (packet.compression == 0) {
        if (bytes > static_cast<size_t>(packet.byteCount))
            return kXferShortMessage;
        if (channel.wordOrder != util_host_order()) {
            if (size == 2)
                util_swap16_array(reinterpret_cast<uint16_t*>(packet.data), static_cast<size_t>(n));
            else
                util_swap32_array(reinterpret_cast<uint32_t*>(packet.data), static_cast<size_t>(n));
        }
    } else if (n > 0) {
        const size_t length = static_cast<size_t>(packet.byteCount);
        const int decoded = size == 2
                                ? DecodeDiffVarints16(reinterpret_cast<int16_t*>(scratch.data()),
                                                      packet.data, length, n)
                                : DecodeDiffVarints32(reinterpret_cast<int32_t*>(scratch.data()),
                                                      packet.data, length, n);
        if (decoded != n)
            return kXferShortMessage;
        std::memcpy(packet.data, scratch.data(), bytes);
    }
    packet.wordSize = size;
    packet.compression = 0;
    packet.byteCount = static_cast<int32_t>(bytes);
    return 0;
}

int xfer_DecodeHead(std::span<const uint8_t> body, XferPacket& packet) {
    packet.outsideConfig = false;
    packet.headRead = false;
    packet.wordSize = 0;
    if (body.size() < 2)
        return kXferShortMessage;
    packet.format = util_read16(body.data());
    if (packet.format == 3) {
        packet.nsamples = 0;
        return 0;
    }
    if (packet.format != 1)
        return kXferBadFormat;
    if (body.size() < kFormat1HeadBytes)
        return kXferShortMessage;
    const uint8_t* p = body.data();
    packet.stationIndex = util_read16(p + 2);
    packet.channelIndex = util_read16(p + 4);
    packet.headRead = true;
    // A time past the whole second would put the samples up to 4295 s off.
    const uint32_t microseconds = util_read32(p + 10);
    if (microseconds >= 1000000)
        return kXferBadTime;
    packet.tbegin = xfer_dtime(static_cast<int32_t>(util_read32(p + 6)), microseconds);
    packet.word = util_read16(p + 14);
    packet.compression = util_read16(p + 16);
    packet.nsamples = static_cast<int32_t>(util_read32(p + 18));
    return 0;
}

int xfer_DecodeWav(std::span<const uint8_t> body, const XferConfig& config, XferPacket& packet,
                   std::span<uint8_t, kXferDataArea> scratch) {
    if (const int error = xfer_DecodeHead(body, packet); error != 0)
        return error;
    if (packet.format == 3) {
        if (body.size() < kFormat3HeadBytes)
            return kXferShortMessage;
        return TakeData(body, 2, packet);
    }
    if (const int error = TakeData(body, 22, packet); error != 0)
        return error;
    if (packet.compression > 1)
        return kXferBadValue;
    return xfer_Decompress(config, packet, scratch);
}

} // namespace kel
