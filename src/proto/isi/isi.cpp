/*
 * Turns a server record's channel slots into a stream request, sends it over an IACP connection
 * and reads back the server's acknowledgement. The slots become a stream-list text, which is
 * parsed into windows and then given times by position. The session opens first, then the request
 * frames go out, and only then is the reply read, since both directions share one connection. The
 * session owns that connection and the receive buffer, and a failure after the open closes it, so
 * callers get either a usable session or none.
 */
#include "proto/isi/isi.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <ctime>

#include "proto/sample_block.h"
#include "util/log.h"
#include "util/pack.h"

namespace kel {

namespace {

// The plus sign is absent because it divides whole items; these characters divide the fields
// inside one item.
constexpr std::string_view kFieldSeparators = ".,:;/\\";

// Wire layout: station in bytes 0-6, channel in 7-9, location in 10-11. The zero fill comes first
// because only the characters of each field are copied over it.
void PutStreamName(uint8_t* p, const IsiStreamName& name) {
    std::memset(p, 0, kIsiStreamNameBytes);
    // Each field holds at most its width: a shorter one ends with a zero byte.
    std::memcpy(p, name.station, FieldText(name.station).size());
    std::memcpy(p + 7, name.channel, FieldText(name.channel).size());
    std::memcpy(p + 10, name.location, FieldText(name.location).size());
}

// Reverses PutStreamName. A field that fills its width has no zero byte, so the scan must stop at
// the width or a seven-character station would run on into the channel.
void GetStreamName(const uint8_t* p, IsiStreamName& name) {
    auto take = [](const uint8_t* from, size_t width) {
        size_t n = 0;
        while (n < width && from[n] != 0)
            ++n;
        return std::string_view(reinterpret_cast<const char*>(from), n);
    };
    SetFieldText(name.station, take(p, 7));
    SetFieldText(name.channel, take(p + 7, 3));
    SetFieldText(name.location, take(p + 10, 2));
}

// The payload is 12 name bytes and two 8-byte doubles, 28 in all. It can live on the stack because
// the frame is sent whole before the call returns.
bool SendWindow(IacpConnection& connection, const IsiTimeWindow& window) {
    uint8_t payload[kIsiTimeWindowBytes];
    PutStreamName(payload, window.name);
    util_put_double(payload + 12, window.begin);
    util_put_double(payload + 20, window.end);
    IacpFrame frame;
    frame.type = kIsiTimeWindowFrame;
    frame.length = sizeof payload;
    frame.payload = payload;
    return iacpSendFrame(connection, frame);
}

// Packs the fields without padding: 7 + 4 + 8 + 4 + 8 = 31 bytes. The offsets must match the
// decoding in ReceiveDataRequestAcknowledgment.
bool SendSeqno(IacpConnection& connection, const IsiSeqnoWindow& entry) {
    uint8_t payload[kIsiSeqnoBytes] = {};
    uint8_t* p = payload;
    std::memcpy(p, entry.site, FieldText(entry.site).size());
    p += 7;
    p += util_put32(p, entry.beginSignature);
    p += util_put64(p, entry.beginCounter);
    p += util_put32(p, entry.endSignature);
    util_put64(p, entry.endCounter);
    IacpFrame frame;
    frame.type = kIsiSeqnoFrame;
    frame.length = sizeof payload;
    frame.payload = payload;
    return iacpSendFrame(connection, frame);
}

bool AckFailure(IsiSession& session, int result) {
    session.acknowledgementResult = result;
    return false;
}

// Appends an acknowledged entry of kind; false when the list already holds the other kind.
bool TakeKind(IsiDataRequest& request, IsiRequestKind kind) {
    // Only the first entry may choose the kind; afterwards the lists are no longer both empty and
    // a different kind is refused.
    const bool empty = request.windows.empty() && request.sequenceNumbers.empty();
    if (!empty && request.kind != kind)
        return false;
    request.kind = kind;
    return true;
}

} // namespace

// Walks stations, then channels, bounded by both the stored counts and the slot limits.
// IsiRequestData repeats this exact walk to match windows to channels, so the two loops must
// change together.
std::string IsiStreamListText(const ServerRecord& server) {
    std::string text;
    for (int i = 0; i < server.stationCount && i < kMaxStationSlots; ++i) {
        const StationSlot& slot = server.stations[i];
        const std::string_view lcode = FieldText(slot.lcode);
        for (int c = 0; c < slot.channelCount && c < kMaxChannelSlots; ++c) {
            const std::string_view code = FieldText(slot.channels[c].code);
            text += FieldText(slot.station);
            text += '.';
            text += code.substr(0, 3);
            text += '.';
            // A code longer than three characters carries its own location, which wins over the
            // slot's: station ABC with code BHZ10 gives "abc.bhz.10" whatever lcode holds.
            if (code.size() > 3) {
                text += code.substr(3);
                text += '+';
            } else if (lcode.empty() || lcode == "??") {
                // Overwrites the dot just written, so the item has two fields: "ABC.BHZ." becomes
                // "ABC.BHZ+". The parser then fills in a blank location.
                text.back() = '+';
            } else {
                text += lcode;
                text += '+';
            }
        }
    }
    if (!text.empty())
        text.pop_back();
    for (char& ch : text)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return text;
}

// Cuts the text at each plus, then each item at its separators. An empty text succeeds with no
// windows, and one trailing plus is harmless, but an empty item between two pluses has a single
// field and fails.
bool IsiParseStreamList(std::string_view text, IsiDataRequest& request) {
    request.kind = IsiRequestKind::kTimeWindows;
    request.windows.clear();
    while (!text.empty()) {
        const size_t plus = text.find('+');
        std::string_view item = text.substr(0, plus);
        text = plus == std::string_view::npos ? std::string_view() : text.substr(plus + 1);
        std::string_view fields[3];
        size_t count = 0;
        for (;;) {
            const size_t cut = item.find_first_of(kFieldSeparators);
            // Checked before storing, so a fourth field is refused instead of being written past
            // the array.
            if (count == 3)
                return false;
            fields[count++] = item.substr(0, cut);
            if (cut == std::string_view::npos)
                break;
            item.remove_prefix(cut + 1);
        }
        if (count < 2)
            return false;
        IsiTimeWindow& window = request.windows.emplace_back();
        SetFieldText(window.name.station, fields[0]);
        SetFieldText(window.name.channel, fields[1]);
        SetFieldText(window.name.location, count == 3 ? fields[2] : std::string_view("  "));
    }
    return true;
}

std::unique_ptr<IsiSession> IsiRequestData(const ServerRecord& server, IsiParams& params,
                                           const std::atomic<int>& running, StatusLine* status) {
    if (running.load() == 0)
        return nullptr;
    const std::string list = IsiStreamListText(server);
    IsiDataRequest request;
    if (!IsiParseStreamList(list, request))
        return nullptr;
    // Windows pair with channels by position: a code holding a separator would shift them.
    const double now = static_cast<double>(std::time(nullptr));
    size_t w = 0;
    for (int i = 0; i < server.stationCount && i < kMaxStationSlots; ++i) {
        const StationSlot& slot = server.stations[i];
        for (int c = 0; c < slot.channelCount && c < kMaxChannelSlots; ++c, ++w) {
            // Fewer windows than channels means the text did not split back into one item per
            // channel; the check after the loops catches the opposite case.
            if (w >= request.windows.size())
                return nullptr;
            const ChannelSlot& channel = slot.channels[c];
            // For example, a start of 1000 and an end of -1 give a window from 1000 to -4, which
            // is open-ended.
            request.windows[w].begin = channel.start == -1.0 ? now : channel.start;
            request.windows[w].end = channel.end == -1.0 ? kIsiNoEnd : channel.end;
        }
    }
    if (w != request.windows.size())
        return nullptr;
    // Replaces the default of 5 for parameter 1005 with 1; parameter 1006 keeps its default of 2.
    request.parameter1004 = 1;
    request.parameter1005 = 1;
    // The caller's params are changed here. A time-out of 10 gives 10000 ms for both: iacpOpen
    // raises the I/O time-out to 30000 but the reconnect wait stays 10000.
    const int32_t milliseconds = server.timeout.load() * 1000;
    params.attributes.ioTimeout = milliseconds;
    params.attributes.reconnectWait = milliseconds;
    if (running.load() == 0)
        return nullptr;
    const std::string host(FieldText(server.host));
    auto session = isiInitiateDataRequest(host, params, &request, running);
    if (session != nullptr) {
        if (LogDebug())
            LogWrite("ISI: request to " + host + "->'" + list + "'");
        return session;
    }
    // Once running is cleared the failure follows from a requested stop, so no status line is
    // passed.
    if (LogDebug())
        Report(running.load() != 0 ? status : nullptr,
               "ERROR: ISI:Couldn't initiate server -> " + host);
    return nullptr;
}

std::unique_ptr<IsiSession> isiInitiateDataRequest(std::string_view host, const IsiParams& params,
                                                   const IsiDataRequest* request,
                                                   const std::atomic<int>& running) {
    auto session = isiOpen(host, params, running);
    if (session == nullptr)
        return nullptr;
    // Declared outside the branch because request may point to it until the send below has
    // finished.
    IsiDataRequest all;
    if (request == nullptr) {
        all.kind = IsiRequestKind::kTimeWindows;
        IsiTimeWindow& window = all.windows.emplace_back();
        SetFieldText(window.name.station, "*");
        SetFieldText(window.name.channel, "*");
        SetFieldText(window.name.location, "*");
        window.begin = kIsiOldest;
        window.end = kIsiNoEnd;
        request = &all;
    }
    if (!isiSendDataRequest(*session, *request))
        return isiClose(std::move(session));
    return session;
}

// The order is fixed by short-circuiting: no reply is awaited unless every request frame was sent.
bool isiSendDataRequest(IsiSession& session, const IsiDataRequest& request) {
    return session.iacp != nullptr && isiIacpSendDataRequest(*session.iacp, request) &&
           ReceiveDataRequestAcknowledgment(session, request);
}

// The first failed send stops the sequence, leaving the server with a partial request and no end
// frame. A request of kind kNone sends just the parameters and the end frame.
bool isiIacpSendDataRequest(IacpConnection& connection, const IsiDataRequest& request) {
    if (!iacpSendValue(connection, kIsiParameter1004, request.parameter1004) ||
        !iacpSendValue(connection, kIsiParameter1005, request.parameter1005) ||
        !iacpSendValue(connection, kIsiParameter1006, request.parameter1006))
        return false;
    if (request.kind == IsiRequestKind::kTimeWindows) {
        for (const IsiTimeWindow& window : request.windows)
            if (!SendWindow(connection, window))
                return false;
    } else if (request.kind == IsiRequestKind::kSequenceNumbers) {
        for (const IsiSeqnoWindow& entry : request.sequenceNumbers)
            if (!SendSeqno(connection, entry))
                return false;
    }
    return iacpSendValue(connection, kIsiEndFrame, 0);
}

// Collects the reply in a local request and moves it into the session only at the end, so a
// failure leaves session.acknowledged as it was. An alert also ends the reading with true; callers
// must look at acknowledgementResult to tell it from a plain end frame.
bool ReceiveDataRequestAcknowledgment(IsiSession& session, const IsiDataRequest& request) {
    IsiDataRequest ack;
    session.acknowledgementResult = 0;
    if (session.iacp == nullptr)
        return AckFailure(session, kIsiAckReceiveFailed);
    // Heartbeats must not hold the open for ever, nor entries fill the memory.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(std::max(IacpIoTimeout(*session.iacp), 0));
    const size_t mostEntries = request.windows.size() + request.sequenceNumbers.size();
    IacpFrame& frame = session.frame;
    for (;;) {
        // Frames already waiting are read without a wait: the deadline is looked at here.
        if (std::chrono::steady_clock::now() >= deadline ||
            !iacpRecvFrame(*session.iacp, frame, session.PayloadBytes(), deadline))
            return AckFailure(session, kIsiAckReceiveFailed);
        // Tested before decoding: with three windows requested, a fourth entry is refused with
        // result 10.
        if ((frame.type == kIsiTimeWindowFrame || frame.type == kIsiSeqnoFrame) &&
            ack.windows.size() + ack.sequenceNumbers.size() >= mostEntries)
            return AckFailure(session, kIacpAlertIllegalFrame);
        const uint8_t* p = frame.payload;
        // In this switch, continue reads the next frame, while break reaches the break after the
        // switch and ends the loop.
        switch (frame.type) {
        case kIsiEndFrame:
            break;
        case kIacpAlertFrame:
            session.acknowledgementResult = static_cast<int>(iacpAlertCode(frame));
            break;
        case kIsiHeartbeatFrame:
            continue;
        case kIsiParameter1004:
        case kIsiParameter1005:
        case kIsiParameter1006: {
            // The length is checked before reading because the buffer is reused and could hold
            // bytes of an earlier frame. Longer payloads are accepted and the excess ignored.
            if (frame.length < 4)
                return AckFailure(session, kIacpAlertIllegalFrame);
            uint32_t value = 0;
            util_get32(p, &value);
            (frame.type == kIsiParameter1004   ? ack.parameter1004
             : frame.type == kIsiParameter1005 ? ack.parameter1005
                                               : ack.parameter1006) = value;
            continue;
        }
        case kIsiTimeWindowFrame: {
            if (frame.length < kIsiTimeWindowBytes || !TakeKind(ack, IsiRequestKind::kTimeWindows))
                return AckFailure(session, kIacpAlertIllegalFrame);
            IsiTimeWindow& window = ack.windows.emplace_back();
            GetStreamName(p, window.name);
            util_get_double(p + 12, &window.begin);
            util_get_double(p + 20, &window.end);
            continue;
        }
        case kIsiSeqnoFrame: {
            if (frame.length < kIsiSeqnoBytes || !TakeKind(ack, IsiRequestKind::kSequenceNumbers))
                return AckFailure(session, kIacpAlertIllegalFrame);
            IsiSeqnoWindow& entry = ack.sequenceNumbers.emplace_back();
            SetFieldText(entry.site,
                         std::string_view(reinterpret_cast<const char*>(p),
                                          strnlen(reinterpret_cast<const char*>(p), 7)));
            p += 7;
            p += util_get32(p, &entry.beginSignature);
            p += util_get64(p, &entry.beginCounter);
            p += util_get32(p, &entry.endSignature);
            util_get64(p, &entry.endCounter);
            continue;
        }
        default:
            return AckFailure(session, kIacpAlertIllegalFrame);
        }
        break;
    }
    session.acknowledged = std::move(ack);
    return true;
}

// The session keeps a reference to running, so the flag must outlive it.
std::unique_ptr<IsiSession> isiOpen(std::string_view host, const IsiParams& params,
                                    const std::atomic<int>& running) {
    auto session =
        std::make_unique<IsiSession>(host.empty() ? "localhost" : host, params.convert, running);
    session->iacp = iacpOpen(session->host, params.port, &params.attributes, running);
    if (session->iacp == nullptr)
        return nullptr;
    return session;
}

// Accepts an empty pointer. The session is taken by value and so is freed here, after its
// connection has been closed.
std::unique_ptr<IsiSession> isiClose(std::unique_ptr<IsiSession> session) {
    if (session != nullptr)
        session->iacp = iacpClose(std::move(session->iacp));
    return nullptr;
}

} // namespace kel
