// The ISI client: a session over an IACP connection, opened with one data request (a
// time window per requested channel) whose acknowledgement the server sends back.
// Packets are then read with IsiReadPacket (isi_read.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "proto/isi/iacp.h"
#include "proto/isi/isi_packet.h"
#include "proto/server_record.h"
#include "proto/status_line.h"

namespace kel {

inline constexpr int kIsiDefaultPort = 39136;
inline constexpr uint32_t kIsiPayloadBytes = 32768;

// ISI frame types (IACP frame types above the transport's own).
inline constexpr uint32_t kIsiEndFrame = 0;
inline constexpr uint32_t kIsiHeartbeatFrame = 101;
inline constexpr uint32_t kIsiParameter1004 = 1004;
inline constexpr uint32_t kIsiParameter1005 = 1005;
inline constexpr uint32_t kIsiParameter1006 = 1006;
inline constexpr uint32_t kIsiTimeWindowFrame = 1007;
inline constexpr uint32_t kIsiSeqnoFrame = 1014;
inline constexpr size_t kIsiStreamNameBytes = 12;
inline constexpr size_t kIsiTimeWindowBytes = 28;
inline constexpr size_t kIsiSeqnoBytes = 31;

// Special times of a window: no end, and "from the oldest data" of the all-streams request.
inline constexpr double kIsiNoEnd = -4.0;
inline constexpr double kIsiOldest = -3.0;

// Result codes of the acknowledgement besides an alert code.
inline constexpr int kIsiAckReceiveFailed = 3;

struct IsiStreamName {
    char station[8] = {};
    char channel[4] = {};
    char location[3] = {};
};

struct IsiTimeWindow {
    IsiStreamName name;
    double begin = 0;
    double end = 0;
};

struct IsiSeqnoWindow {
    char site[8] = {};
    uint32_t beginSignature = 0;
    uint64_t beginCounter = 0;
    uint32_t endSignature = 0;
    uint64_t endCounter = 0;
};

enum class IsiRequestKind { kNone = 0, kSequenceNumbers = 1, kTimeWindows = 2 };

struct IsiDataRequest {
    IsiRequestKind kind = IsiRequestKind::kNone;
    // The values sent as frames of the types 1004, 1005 and 1006.
    uint32_t parameter1004 = 1;
    uint32_t parameter1005 = 5;
    uint32_t parameter1006 = 2;
    std::vector<IsiTimeWindow> windows;
    std::vector<IsiSeqnoWindow> sequenceNumbers;
};

struct IsiParams {
    int port = kIsiDefaultPort;
    IacpAttributes attributes;
    bool convert = true;
};

struct IsiSession {
    IsiSession(std::string_view hostName, bool convertPackets, const std::atomic<int>& runningFlag)
        : host(hostName), convert(convertPackets), running(runningFlag) {}

    // The receive buffer as bytes (it is held as 32-bit words so that converted samples
    // can be read in place).
    std::span<uint8_t> PayloadBytes() {
        return {reinterpret_cast<uint8_t*>(payload.data()), kIsiPayloadBytes};
    }

    std::string host;
    std::unique_ptr<IacpConnection> iacp;
    IacpFrame frame;
    std::vector<int32_t> payload = std::vector<int32_t>(kIsiPayloadBytes / 4);
    IsiDataRequest acknowledged;
    // 0, or the alert code or failure code of the acknowledgement.
    int acknowledgementResult = 0;
    bool convert;
    IsiRawPacket raw;
    IsiConvertedPacket converted;
    // Samples of converted handed out already; 0 when none of it is left to hand out.
    uint32_t handedOut = 0;
    // Why the last packet was refused.
    std::string refusal;
    // Set by a failed frame read; tells the session loop to flush as on a data timeout.
    bool timedOut = false;
    const std::atomic<int>& running;
};

// Returns the stream-list text of the first stationCount slots of server, e.g.
// "abc.bhz.00+abc.hhz.10": station, the first three characters of the channel code, and
// the rest of the code, or the slot's location code, or nothing when that is empty or
// "??"; lower case.
std::string IsiStreamListText(const ServerRecord& server);

// Parses a stream-list text into a time-window request with one window per item (times
// 0). Fields are separated by any of ". , : ; / \"; an item of two fields gets a location
// of two blanks. Returns false when an item has one field or more than three.
bool IsiParseStreamList(std::string_view text, IsiDataRequest& request);

// Builds the request of server's channels (begin: the slot's start, now when it is
// exactly -1; end: the slot's end, -4 when it is exactly -1), sets the I/O time-out and
// reconnect wait of params to the data time-out in milliseconds and opens the session.
// Detail messages go to the log and status. Returns the session with the request sent and
// acknowledged, or none (also when running is clear).
std::unique_ptr<IsiSession> IsiRequestData(const ServerRecord& server, IsiParams& params,
                                           const std::atomic<int>& running, StatusLine* status);

// Opens a session to host and sends request (the all-streams request when none). Returns
// the session, or none.
std::unique_ptr<IsiSession> isiInitiateDataRequest(std::string_view host, const IsiParams& params,
                                                   const IsiDataRequest* request,
                                                   const std::atomic<int>& running);

// Sends request and reads the acknowledgement. Returns true when both succeeded.
bool isiSendDataRequest(IsiSession& session, const IsiDataRequest& request);

// Sends the frames of request: 1004, 1005, 1006, one 1007 per window (or one 1014 per
// sequence-number entry) and 0 with the value 0. Returns true when all were sent.
bool isiIacpSendDataRequest(IacpConnection& connection, const IsiDataRequest& request);

// Reads the server's acknowledgement of request into session.acknowledged, ending at a
// frame of type 0 or an alert (whose code becomes acknowledgementResult). The whole
// acknowledgement must come within one I/O time-out and hold no more entries than request.
// Returns false with result 3 when a receive failed or the time ran out, 10 for a frame
// that does not belong there or an entry beyond those requested.
bool ReceiveDataRequestAcknowledgment(IsiSession& session, const IsiDataRequest& request);

// Creates a session for host ("localhost" when empty) and opens its IACP connection with
// the attributes of params. Returns the session, or none.
std::unique_ptr<IsiSession> isiOpen(std::string_view host, const IsiParams& params,
                                    const std::atomic<int>& running);

// Closes the session's connection and frees it. Returns none.
std::unique_ptr<IsiSession> isiClose(std::unique_ptr<IsiSession> session);

} // namespace kel
