#include "proto/xfer/xfer_request.h"

#include <unistd.h>

#include <algorithm>

#include "proto/xfer/xfer_errors.h"
#include "proto/xfer/xfer_time.h"
#include "util/pack.h"

namespace kel {

namespace {

// Code of 8 bytes, then seconds and microseconds of begin and end at 4 bytes each: 24 bytes.
constexpr size_t kChannelEntryBytes = 8 + 4 * 4;
constexpr size_t kStationHeadBytes = 8 + 2;

// Checks version and room for bytes at out[*pos]; returns 0 or the error number.
int Check(const XferRequest& request, std::span<uint8_t> out, size_t pos, size_t bytes) {
    if (request.version != 1)
        return kXferBadVersion;
    // The position is compared first because the subtraction is unsigned and would wrap to a huge
    // room if pos lay beyond the end.
    if (pos > out.size() || out.size() - pos < bytes)
        return kXferTooLong;
    return 0;
}

int32_t BufferSize(int32_t size) {
    return size > 0 ? size : kXferDefaultBufferSize;
}

} // namespace

void FillXferRequest(const ServerRecord& server, XferRequest& request) {
    // Starts from the defaults, so nothing of an earlier fill survives in slots beyond the new
    // station count.
    request = XferRequest{};
    request.clientId = static_cast<int32_t>(::getpid());
    request.stationCount = std::clamp(server.stationCount, 0, kMaxStationSlots);
    for (int s = 0; s < request.stationCount; ++s) {
        StationSlot& slot = request.stations[s];
        slot = server.stations[s];
        int used = 0;
        // The count stops at the first empty code, so a channel behind a gap is not requested:
        // codes in slots 0, 1 and 3 give a count of 2.
        while (used < kMaxChannelSlots && slot.channels[used].code[0] != 0)
            ++used;
        slot.channelCount = used;
    }
}

int xfer_EncodeChnReq(const XferRequest& request, const ChannelSlot& channel,
                      std::span<uint8_t> out, size_t* pos) {
    if (const int error = Check(request, out, *pos, kChannelEntryBytes); error != 0)
        return error;
    uint8_t* p = out.data() + *pos;
    p += util_put_bytes(p, channel.code, 8);
    const XferTime begin = xfer_time(channel.start);
    p += util_put32(p, static_cast<uint32_t>(begin.seconds));
    p += util_put32(p, begin.microseconds);
    // The open end is matched exactly as -1.0 and bypasses xfer_time; its seconds go out as the
    // 32-bit pattern of -1.
    const XferTime end = channel.end == -1.0 ? XferTime{-1, 0} : xfer_time(channel.end);
    p += util_put32(p, static_cast<uint32_t>(end.seconds));
    util_put32(p, end.microseconds);
    *pos += kChannelEntryBytes;
    return 0;
}

int xfer_EncodeStaReq(const XferRequest& request, const StationSlot& station,
                      std::span<uint8_t> out, size_t* pos) {
    const int count = std::clamp(station.channelCount, 0, kMaxChannelSlots);
    // Covers the head and all channel entries, for example 10 + 3 * 24 = 82 bytes for three
    // channels. The channel calls below repeat the check on the same request and so cannot fail,
    // which is why their results are not looked at.
    if (const int error = Check(request, out, *pos, kStationHeadBytes + count * kChannelEntryBytes);
        error != 0)
        return error;
    uint8_t* p = out.data() + *pos;
    p += util_put_bytes(p, station.station, 8);
    util_put16(p, static_cast<uint16_t>(count));
    *pos += kStationHeadBytes;
    for (int c = 0; c < count; ++c)
        xfer_EncodeChnReq(request, station.channels[c], out, pos);
    return 0;
}

int xfer_EncodePreamble(const XferRequest& request, std::span<uint8_t> out, size_t* pos) {
    if (const int error = Check(request, out, *pos, 6); error != 0)
        return error;
    uint8_t* p = out.data() + *pos;
    p += util_put32(p, static_cast<uint32_t>(request.clientId));
    util_put16(p, static_cast<uint16_t>(request.flag));
    *pos += 6;
    return 0;
}

int xfer_EncodeWavReq(const XferRequest& request, std::span<uint8_t> out, size_t* pos) {
    const int stations = std::clamp(request.stationCount, 0, kMaxStationSlots);
    // The 8 bytes are three request words and the station count at 2 bytes each. Counts are
    // clamped as in xfer_EncodeStaReq; if the two differed, this total would no longer cover what
    // is written.
    size_t bytes = 8;
    for (int s = 0; s < stations; ++s)
        bytes +=
            kStationHeadBytes +
            std::clamp(request.stations[s].channelCount, 0, kMaxChannelSlots) * kChannelEntryBytes;
    if (const int error = Check(request, out, *pos, bytes); error != 0)
        return error;
    uint8_t* p = out.data() + *pos;
    for (const int32_t word : request.words)
        p += util_put16(p, static_cast<uint16_t>(word));
    util_put16(p, static_cast<uint16_t>(stations));
    *pos += 8;
    for (int s = 0; s < stations; ++s)
        xfer_EncodeStaReq(request, request.stations[s], out, pos);
    return 0;
}

int xfer_EncodeReq(const XferRequest& request, std::span<uint8_t> out, size_t* pos) {
    // A wrong version takes precedence over a wrong type, so version 2 with type 3 reports the
    // version.
    if (request.type != 1 && request.type != 2)
        return request.version != 1 ? kXferBadVersion : kXferBadRequestType;
    const size_t start = *pos;
    // Header fields of 2 + 4 + 2 + 4 + 4 bytes make 16. With the 6-byte preamble a type 1 body is
    // 22 bytes; a type 2 body with one station of one channel is 22 + 8 + 34 = 64.
    if (const int error = Check(request, out, *pos, 16); error != 0)
        return error;
    uint8_t* p = out.data() + *pos;
    p += util_put16(p, static_cast<uint16_t>(request.version));
    p += util_put32(p, static_cast<uint32_t>(request.type));
    p += util_put16(p, static_cast<uint16_t>(request.pauseUnit));
    p += util_put32(p, static_cast<uint32_t>(BufferSize(request.sendBufferSize)));
    util_put32(p, static_cast<uint32_t>(BufferSize(request.receiveBufferSize)));
    *pos += 16;
    int error = xfer_EncodePreamble(request, out, pos);
    if (error == 0 && request.type == 2)
        error = xfer_EncodeWavReq(request, out, pos);
    // The header and perhaps the preamble have already moved the position, so it is set back for
    // the caller; the bytes written so far stay in out.
    if (error != 0)
        *pos = start;
    return error;
}

} // namespace kel
