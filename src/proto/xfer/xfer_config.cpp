/*
 * Decodes the server's configuration message from the top down: the message head, then each
 * station's head, then that station's channels. The three decoders share one read position, and
 * each checks that its fixed-size piece fits before reading it, so a false count ends in an error
 * and not in a read past the body. The first error is passed up unchanged.
 */
#include "proto/xfer/xfer_config.h"

#include <cstring>

#include "proto/xfer/xfer_errors.h"
#include "proto/xfer/xfer_time.h"
#include "util/pack.h"

namespace kel {

namespace {

// Bytes of a station entry before its channels: name, four values, channel count.
constexpr size_t kStationHeadBytes = 8 + 4 * 4 + 2;
// One station with two channels takes 8 + 26 + 2 * 62 = 158 bytes.
constexpr size_t kConfigHeadBytes = 2 + 4 + 2;

// Copies an 8-byte name field, cut to 7 characters so that it always ends in a NUL.
void CopyName(char (&field)[8], const uint8_t* p) {
    std::memcpy(field, p, 7);
    field[7] = 0;
}

float Micro(uint32_t value) {
    return static_cast<float>(value * 0.000001);
}

} // namespace

double XferInterval(uint32_t microseconds) {
    return microseconds * 0.000001;
}

int xfer_DecodeChnCnf(std::span<const uint8_t> body, size_t* pos, XferChannel& channel) {
    // The first test keeps the unsigned subtraction in the second from wrapping.
    if (body.size() < *pos || body.size() - *pos < kXferChannelEntryBytes)
        return kXferShortMessage;
    const uint8_t* p = body.data() + *pos;
    CopyName(channel.name, p);
    std::memcpy(channel.text, p + 8, 8);
    channel.wordSize = util_read16(p + 16);
    channel.wordOrder = util_read32(p + 18);
    channel.interval = XferInterval(util_read32(p + 22));
    // The divisor comes first on the wire: 4 followed by 10 gives a calib of 2.5.
    const uint32_t divisor = util_read32(p + 26);
    const uint32_t dividend = util_read32(p + 30);
    // A divisor of 0 carries no calibration.
    channel.calib =
        divisor == 0
            ? 0.0f
            : static_cast<float>(static_cast<double>(dividend) / static_cast<double>(divisor));
    // The unit here is 0.00001, not that of Micro: 100000 gives 1.0.
    channel.calper = static_cast<float>(util_read32(p + 34) * 0.00001);
    channel.values[0] = Micro(util_read32(p + 38));
    channel.values[1] = Micro(util_read32(p + 42));
    channel.time1 = xfer_dtime(static_cast<int32_t>(util_read32(p + 46)), util_read32(p + 50));
    channel.time2 = xfer_dtime(static_cast<int32_t>(util_read32(p + 54)), util_read32(p + 58));
    *pos += kXferChannelEntryBytes;
    return 0;
}

int xfer_DecodeStaCnf(std::span<const uint8_t> body, size_t* pos, XferStation& station) {
    if (body.size() < *pos || body.size() - *pos < kStationHeadBytes)
        return kXferShortMessage;
    const uint8_t* p = body.data() + *pos;
    CopyName(station.name, p);
    for (int i = 0; i < 4; ++i)
        station.values[i] = Micro(util_read32(p + 8 + 4 * i));
    // Checked before the loop because channels has 64 slots: 64 is accepted, 65 refused.
    const int count = util_read16(p + 24);
    if (count > kXferMaxChannels)
        return kXferTooLarge;
    *pos += kStationHeadBytes;
    for (int c = 0; c < count; ++c) {
        if (const int error = xfer_DecodeChnCnf(body, pos, station.channels[c]); error != 0)
            return error;
    }
    // After an error the old count stays, but xfer_DecodeCnf then leaves stationCount at 0, which
    // hides the station.
    station.channelCount = count;
    return 0;
}

int xfer_DecodeCnf(std::span<const uint8_t> body, XferConfig& config) {
    // A retried request decodes into the same config, so clearing the count first keeps a failed
    // decode from exposing stations of an earlier one.
    config.stationCount = 0;
    // A wrong version outranks a short body: two bytes holding 3 give kXferBadFormat, two holding
    // 1 give kXferShortMessage.
    if (body.size() < kConfigHeadBytes)
        return body.size() >= 2 && util_read16(body.data()) != 1 ? kXferBadFormat
                                                                 : kXferShortMessage;
    if (util_read16(body.data()) != 1)
        return kXferBadFormat;
    config.word = util_read32(body.data() + 2);
    const int count = util_read16(body.data() + 6);
    if (count > kXferMaxStations)
        return kXferTooLarge;
    size_t pos = kConfigHeadBytes;
    for (int s = 0; s < count; ++s) {
        if (const int error = xfer_DecodeStaCnf(body, &pos, config.stations[s]); error != 0)
            return error;
    }
    config.stationCount = count;
    return 0;
}

} // namespace kel
