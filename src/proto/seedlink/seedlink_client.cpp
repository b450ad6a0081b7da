#include "proto/seedlink/seedlink_client.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>

#include "build_settings.h"
#include "platform/net.h"
#include "platform/socket_io.h"
#include "proto/decode/mseed3.h"
#include "proto/sample_block.h"
#include "proto/seedlink/seedlink4_stream.h"
#include "proto/server_connect.h"
#include "util/log.h"
#include "util/printable_text.h"
#include "util/text.h"

namespace kel {

namespace {

enum class Reply { kLine, kFailed, kClosed, kStopped, kTimedOut, kTooLong };
enum class Sent { kSent, kFailed, kStopped };

// The longest reply line taken, line end included; SeedLink replies are short texts.
constexpr size_t kMaxReplyLine = 512;

// Reads the server's replies line by line. A server may split one reply over several TCP
// segments or put several lines into one; taking whole lines keeps every reply with the
// command it answers. A server that does not answer, or answers without end, must not
// hold the worker: each line has to arrive within the data timeout and to end within
// kMaxReplyLine bytes.
class ReplyReader {
public:
    // A data timeout of 0 still leaves a reply one second.
    ReplyReader(const SocketHandle& socket, int timeoutSeconds, const std::atomic<int>& running)
        : socket_(socket.get()), limit_(std::chrono::seconds(std::max(timeoutSeconds, 1))),
          running_(running) {}

    // Reads the next reply line into reply, line end included. Returns kLine; kFailed when
    // a receive failed (reply empty); kClosed when the server closed the connection;
    // kStopped when running was cleared; kTimedOut when no whole line came within the
    // timeout; kTooLong when kMaxReplyLine bytes came
    // without a line end.
    Reply ReadLine(std::string& reply) {
        reply.clear();
        if (running_.load() == 0)
            return Reply::kStopped;
        const auto deadline = std::chrono::steady_clock::now() + limit_;
        for (;;) {
            const size_t searched = std::min(length_, kMaxReplyLine);
            const char* end = static_cast<const char*>(std::memchr(pending_, '\n', searched));
            if (end != nullptr) {
                Take(reply, static_cast<size_t>(end - pending_) + 1);
                return Reply::kLine;
            }
            if (length_ >= kMaxReplyLine)
                return Reply::kTooLong;
            switch (WaitSocket(socket_, SocketEvent::kReadable, deadline, running_,
                               std::chrono::milliseconds(kSocketPollMilliseconds))) {
            case SocketIo::kStopped:
                return Reply::kStopped;
            case SocketIo::kTimedOut:
                return Reply::kTimedOut;
            default:
                // Readable, hung up or failed: the receive tells which.
                break;
            }
            size_t n = 0;
            uint8_t* const free = reinterpret_cast<uint8_t*>(pending_) + length_;
            switch (ReceiveSome(socket_, {free, sizeof pending_ - length_}, n)) {
            case SocketIo::kDone:
                break;
            case SocketIo::kNothing:
                continue;
            case SocketIo::kClosed:
                return Reply::kClosed;
            default:
                return Reply::kFailed;
            }
            length_ += n;
            if (running_.load() == 0)
                return Reply::kStopped;
        }
    }

private:
    void Take(std::string& reply, size_t count) {
        reply.assign(pending_, count);
        std::memmove(pending_, pending_ + count, length_ - count);
        length_ -= count;
    }

    int socket_;
    std::chrono::steady_clock::duration limit_;
    const std::atomic<int>& running_;
    char pending_[kReceiveBufferSize] = {};
    size_t length_ = 0;
};

// Sends text with its line end; with detail messages on, logs the text first. Returns
// kSent, kFailed when a send failed, kStopped when running is clear.
Sent SendCommand(const SocketHandle& connection, std::string_view text,
                 const std::atomic<int>& running) {
    const int socket = connection.get();
    if (LogDebug())
        LogWrite(text);
    std::string line(text);
    line += "\r\n";
    if (running.load() == 0)
        return Sent::kStopped;
    if (SendAll(socket, {reinterpret_cast<const uint8_t*>(line.data()), line.size()}) !=
        SocketIo::kDone)
        return Sent::kFailed;
    return Sent::kSent;
}

// Shows shown on the status line (when there is one) and writes logged to the log.
void ShowAndLog(StatusLine* status, std::string_view shown, std::string_view logged) {
    if (status != nullptr)
        status->Show(shown);
    LogWrite(logged);
}

// Returns the DATA command for a requested start time: "DATA 0 y,m,d,h,m,s" in SeedLink 3,
// "DATA ALL yyyy-mm-ddThh:mm:ssZ" in SeedLink 4 (UTC, the fraction dropped), when start is
// above 0, else "DATA". A start no calendar can hold (a damaged resume time) asks from
// now, like no start time.
std::string DataCommand(double start, bool seedLink4) {
    constexpr double kLatestStart = 1e15;
    if (!(start > 0) || !(start < kLatestStart))
        return "DATA";
    const std::time_t seconds = static_cast<std::time_t>(start);
    std::tm utc{};
    if (gmtime_r(&seconds, &utc) == nullptr)
        return "DATA";
    return FormatText(
        seedLink4 ? "DATA ALL %04d-%02d-%02dT%02d:%02d:%02dZ" : "DATA 0 %d,%d,%d,%d,%d,%d",
        utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
}

// True when the first HELLO line offers SeedLink 4: a word "SLPROTO:4.0" behind "::".
bool OffersSeedLink4(std::string_view hello) {
    const size_t capabilities = hello.find("::");
    if (capabilities == std::string_view::npos)
        return false;
    std::string_view rest = hello.substr(capabilities + 2);
    while (!rest.empty()) {
        const size_t begin = rest.find_first_not_of(" \t\r\n");
        if (begin == std::string_view::npos)
            break;
        rest.remove_prefix(begin);
        const size_t end = rest.find_first_of(" \t\r\n");
        if (rest.substr(0, end) == "SLPROTO:4.0")
            return true;
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end);
    }
    return false;
}

// A code for a SeedLink 4 pattern: "??" (any) and an empty code as "*".
std::string PatternCode(std::string_view code) {
    return code.empty() || code.starts_with("??") ? std::string("*") : std::string(code);
}

// Everything one handshake needs; Fail ends it the way every failure does.
class Handshake {
public:
    Handshake(const ServerRecord& server, const std::atomic<int>& running, StatusLine* status)
        : server_(server), running_(running), status_(status), host_(FieldText(server.host)) {}

    SocketHandle Run() {
        if (running_.load() == 0)
            return {};
        socket_ = OpenStreamSocket();
        if (!socket_.valid()) {
            Report(status_,
                   std::string("ERROR: SEED:Couldn't allocate socket (TCP/IP error) -> ") + host_);
            return {};
        }
        if (running_.load() == 0)
            return Fail();
        if (ConnectServer(socket_, host_, server_.port, running_) != 0) {
            if (LogDebug() && running_.load() != 0)
                Report(status_, std::string("ERROR: SEED:Couldn't connect to -> ") + host_);
            return Fail();
        }
        ReplyReader replies(socket_, server_.timeout.load(), running_);
        reader_ = &replies;

        switch (SendCommand(socket_, "HELLO", running_)) {
        case Sent::kSent:
            break;
        case Sent::kFailed:
            LogWrite(std::string("ERROR: SEED:Couldn't send 'HELLO' to -> ") + host_);
            return Fail();
        case Sent::kStopped:
            return Fail();
        }
        // The answer to HELLO is two lines: the server's version and its description.
        std::string hello;
        if (!Read(hello))
            return Fail();
        if (StartsWithIgnoreCase(hello, "error")) {
            const std::string shown = std::string("ERROR: SEED:Bad answer from ") + host_;
            ShowAndLog(status_, shown, shown + "->" + hello);
            return Fail();
        }
        std::string description;
        if (!Read(description))
            return Fail();
        if (server_.seedLinkVersion >= 4 && !AgreeOnSeedLink4(hello))
            return Fail();

        const int stationCount = std::clamp(server_.stationCount, 0, kMaxStationSlots);
        for (int s = 0; s < stationCount; ++s) {
            if (!Subscribe(server_.stations[s]))
                return Fail();
        }

        switch (SendCommand(socket_, "END", running_)) {
        case Sent::kSent:
            break;
        case Sent::kFailed:
            Report(status_, std::string("ERROR: SEED:Couldn't send request to start: ") + host_);
            return Fail();
        case Sent::kStopped:
            return Fail();
        }
        return std::move(socket_);
    }

    // Whether the handshake agreed on SeedLink 4.
    bool seedLink4() const { return seedLink4_; }

private:
    // Asks for SeedLink 4 when hello offers it; a server that does not, or refuses it, is
    // spoken to in SeedLink 3 (logged once per server). Returns false when the handshake
    // has to end.
    bool AgreeOnSeedLink4(const std::string& hello) {
        std::string reply;
        if (OffersSeedLink4(hello)) {
            if (!Send("SLPROTO 4.0", std::string("ERROR: SEED:Couldn't send request-> ") + host_ +
                                         ":'SLPROTO 4.0'"))
                return false;
            if (!Read(reply))
                return false;
            if (StartsWithIgnoreCase(reply, "ok")) {
                seedLink4_ = true;
                const std::string agent =
                    std::string("USERAGENT KEL_Harvo/") + build::kProjectVersion;
                if (!Send(agent, std::string("ERROR: SEED:Couldn't send request-> ") + host_ +
                                     ":'" + agent + "'"))
                    return false;
                // A server may not know the command; the session goes on either way.
                return Read(reply);
            }
        }
        if (!server_.seedLinkFallbackLogged.exchange(true))
            LogWriteF("SEED: %s:%d does not offer SeedLink 4 (%s); SeedLink 3 is spoken",
                      host_.c_str(), server_.port,
                      reply.empty()
                          ? "no SLPROTO:4.0 in its HELLO"
                          : PrintableText(reply.substr(0, reply.find_first_of("\r\n"))).c_str());
        return true;
    }

    // Subscribes the channels of one station slot. Returns false when the handshake
    // has to end (the message, if any, is written).
    bool Subscribe(const StationSlot& slot) {
        const std::string_view station = FieldText(slot.station);
        const std::string_view network = FieldText(slot.network);
        const std::string_view lcode = FieldText(slot.lcode);
        const std::string_view chanType = FieldText(slot.chanType);
        const int channelCount = std::min(slot.channelCount, kMaxChannelSlots);
        std::string reply;
        for (int c = 0; c < channelCount; ++c) {
            const ChannelSlot& channel = slot.channels[c];
            const std::string_view code = FieldText(channel.code);

            const std::string stationCommand =
                seedLink4_
                    ? "STATION " + PatternCode(network) + "_" + std::string(station)
                    : std::string("STATION ") + std::string(station) + " " + std::string(network);
            if (!Send(stationCommand, std::string("ERROR: SEED:Couldn't send request-> ") + host_ +
                                          ":'" + stationCommand + "'"))
                return false;
            if (!Read(reply))
                return false;
            if (!StartsWithIgnoreCase(reply, "ok"))
                continue; // the server does not serve this station: the channel is passed over
            if (code.empty())
                return true;

            std::string select = "SELECT ";
            if (seedLink4_) {
                // LOC_B_S_SS: a three-letter SEED channel's band, source and subsource.
                if (code.size() != 3) {
                    LogWriteF("ERROR: SEED:channel code %s has no SeedLink 4 form (band, source, "
                              "subsource); not requested from %s",
                              std::string(code).c_str(), host_.c_str());
                    continue;
                }
                select += PatternCode(lcode) + "_" + code[0] + "_" + code[1] + "_" + code[2];
            } else {
                if (!lcode.starts_with("??"))
                    select += lcode;
                select += code;
            }
            select += ".";
            select += chanType;
            const std::string selectQuote =
                std::string(host_) + ":'SELECT " + std::string(code) + "'";
            if (!Send(select, "ERROR: SEED:Couldn't send request-> " + selectQuote))
                return false;
            if (!Read(reply))
                return false;
            if (!StartsWithIgnoreCase(reply, "ok")) {
                const std::string shown = "ERROR: SEED:Bad answer: " + selectQuote;
                ShowAndLog(status_, shown, shown + "->" + reply);
                return false;
            }

            const std::string data = DataCommand(channel.start, seedLink4_);
            const std::string dataSent = data + "\r\n";
            switch (SendCommand(socket_, data, running_)) {
            case Sent::kSent:
                break;
            case Sent::kFailed: {
                const std::string shown =
                    std::string("ERROR: SEED:Couldn't send request-> ") + host_;
                ShowAndLog(status_, shown, shown + "'" + dataSent + "'");
                return false;
            }
            case Sent::kStopped:
                return false;
            }
            if (!Read(reply))
                return false;
            if (!StartsWithIgnoreCase(reply, "ok")) {
                const std::string shown =
                    std::string("ERROR: SEED:Bad answer: ") + host_ + dataSent;
                ShowAndLog(status_, shown, shown + "->" + reply);
                return false;
            }
        }
        return true;
    }

    // Sends command; a failed send writes failureLog to the log. Returns true when sent.
    bool Send(std::string_view command, const std::string& failureLog) {
        switch (SendCommand(socket_, command, running_)) {
        case Sent::kSent:
            return true;
        case Sent::kFailed:
            LogWrite(failureLog);
            return false;
        case Sent::kStopped:
            return false;
        }
        return false;
    }

    // Reads one reply line. A failed receive gives an empty reply, which the caller
    // judges; returns false when the server closed the connection (reported here) or
    // running was cleared.
    bool Read(std::string& reply) {
        switch (reader_->ReadLine(reply)) {
        case Reply::kLine:
        case Reply::kFailed:
            return true;
        case Reply::kClosed:
            Report(status_, std::string("ERROR: SEED:Connection closed by server -> ") + host_);
            return false;
        case Reply::kTimedOut:
            Report(status_, FormatText("ERROR: SEED:No answer within %d sec from -> %s",
                                       std::max(server_.timeout.load(), 1), host_.c_str()));
            return false;
        case Reply::kTooLong:
            Report(status_, FormatText("ERROR: SEED:Answer longer than %zu bytes from -> %s",
                                       kMaxReplyLine, host_.c_str()));
            return false;
        case Reply::kStopped:
            return false;
        }
        return false;
    }

    SocketHandle Fail() {
        socket_.Close();
        return {};
    }

    const ServerRecord& server_;
    const std::atomic<int>& running_;
    StatusLine* status_;
    std::string host_;
    SocketHandle socket_;
    ReplyReader* reader_ = nullptr;
    bool seedLink4_ = false;
};

} // namespace

SocketHandle SeedLinkConnect(const ServerRecord& server, const std::atomic<int>& running,
                             StatusLine* status, bool* seedLink4) {
    Handshake handshake(server, running, status);
    SocketHandle socket = handshake.Run();
    if (seedLink4 != nullptr)
        *seedLink4 = socket.valid() && handshake.seedLink4();
    return socket;
}

SeedLinkClient::SeedLinkClient(const ClientContext& context) : FixedRecordStreamClient(context) {}

bool SeedLinkClient::Open() {
    socket_ = SeedLinkConnect(context_.server, context_.running, context_.status, &seedLink4_);
    return socket_.valid();
}

NextResult SeedLinkClient::Next(SampleBlock& block) {
    return seedLink4_ ? NextSeedLink4(block) : FixedRecordStreamClient::Next(block);
}

void SeedLinkClient::Close() {
    FixedRecordStreamClient::Close();
    stream4_.Clear();
}

NextResult SeedLinkClient::NextSeedLink4(SampleBlock& block) {
    const ServerRecord& server = context_.server;
    SeedLink4Packet packet;
    switch (ReadSeedLink4Packet(socket_, stream4_, packet4_, server.timeout.load(),
                                context_.running, context_.counters, packet)) {
    case SeedLink4Read::kPacket:
        break;
    case SeedLink4Read::kTimedOut:
        Close();
        return NextResult::kDataTimeout;
    case SeedLink4Read::kMalformed:
        LogWriteF("ERROR: SEED:no SeedLink 4 packet head, or one longer than %zu bytes, from "
                  "-> %s; reconnecting",
                  kMaxSeedLink4Payload, server.host);
        Close();
        return NextResult::kFailure;
    case SeedLink4Read::kFailed:
        Close();
        return NextResult::kFailure;
    }
    SeedRefusal refusal = SeedRefusal::kNone;
    bool decoded = false;
    if (packet.subformat == 'D' && packet.format == '2') {
        // The record decoder skips a SeedLink 3 head in front of the record: the packet's
        // own head bytes stand in its place.
        const std::span<uint8_t> framed =
            std::span(packet4_).subspan(packet.payloadOffset - kSeedLinkHeaderBytes,
                                        kSeedLinkHeaderBytes + packet.payload.size());
        decoded =
            DecodeSeedPacket(framed, block, context_.channels, context_.status, &refusal, &lines_);
    } else if (packet.subformat == 'D' && packet.format == '3') {
        decoded = DecodeMseed3Record(packet.payload, block, context_.channels, context_.status,
                                     &refusal, &lines_);
    } else {
        const std::string kind = "SEED: SeedLink 4 packet skipped";
        const std::string text =
            FormatText("%s: format %s, subformat %s from %s", kind.c_str(),
                       PrintableText(std::string_view(&packet.format, 1)).c_str(),
                       PrintableText(std::string_view(&packet.subformat, 1)).c_str(), server.host);
        if (lines_.Admit(kind, text))
            LogWrite(text);
    }
    return decoded ? NextResult::kBlock : NextResult::kNoBlock;
}

} // namespace kel
