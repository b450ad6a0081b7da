// The xfer waveform request: the picture a session fills from its server's request
// windows, and its encoding as the body of the request message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "proto/server_record.h"

namespace kel {

// Bytes of the socket buffers asked for when the picture leaves them at 0 or below.
inline constexpr int32_t kXferDefaultBufferSize = 16384;
// Milliseconds between connection attempts that a request asks for.
inline constexpr int32_t kXferRequestPauseUnit = 260;

struct XferRequest {
    int32_t version = 1;
    // 2 = waveform request; 1 (header and preamble only) is never sent here.
    int32_t type = 2;
    int32_t pauseUnit = kXferRequestPauseUnit;
    int32_t sendBufferSize = 0;
    int32_t receiveBufferSize = 0;
    int32_t clientId = 0;
    int32_t flag = 1;
    int32_t words[3] = {1, 1, 1};
    int32_t stationCount = 0;
    StationSlot stations[kMaxStationSlots];
};

// Fills request from server: the header with this process's identifier as client, and
// a copy of every used station slot whose channel count is recounted as the channels
// before the first empty code.
void FillXferRequest(const ServerRecord& server, XferRequest& request);

// Each encoder writes its part at out[*pos], advances *pos and returns 0, or the error
// number: 1 protocol version not 1, 2 request type neither 1 nor 2, 12 when out is too
// small; *pos stays where it was on a failure.

// One channel entry: code, begin and end (an open end as -1 seconds, 0 microseconds).
int xfer_EncodeChnReq(const XferRequest& request, const ChannelSlot& channel,
                      std::span<uint8_t> out, size_t* pos);
// One station entry: the 8-byte station field, channel count, channel entries.
int xfer_EncodeStaReq(const XferRequest& request, const StationSlot& station,
                      std::span<uint8_t> out, size_t* pos);
// The client identifier and flag.
int xfer_EncodePreamble(const XferRequest& request, std::span<uint8_t> out, size_t* pos);
// The request words, station count and station entries.
int xfer_EncodeWavReq(const XferRequest& request, std::span<uint8_t> out, size_t* pos);
// The whole body: header, preamble and, for type 2, the waveform request.
int xfer_EncodeReq(const XferRequest& request, std::span<uint8_t> out, size_t* pos);

} // namespace kel
