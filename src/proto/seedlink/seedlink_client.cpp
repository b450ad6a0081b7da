#include "proto/seedlink/seedlink_client.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/net.h"
#include "platform/socket_io.h"
#include "proto/sample_block.h"
#include "proto/server_connect.h"
#include "util/log.h"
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

// Returns the DATA command for a requested start time: "DATA 0 y,m,d,h,m,s" (UTC, the
// fraction dropped) when start is above 0, else "DATA". A start no calendar can hold
// (a damaged resume time) asks from now, like no start time.
std::string DataCommand(double start) {
    constexpr double kLatestStart = 1e15;
    if (!(start > 0) || !(start < kLatestStart))
        return "DATA";
    const std::time_t seconds = static_cast<std::time_t>(start);
    std::tm utc{};
    if (gmtime_r(&seconds, &utc) == nullptr)
        return "DATA";
    return FormatText("DATA 0 %d,%d,%d,%d,%d,%d", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                      utc.tm_hour, utc.tm_min, utc.tm_sec);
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

private:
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
                std::string("STATION ") + std::string(station) + " " + std::string(network);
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
            if (!lcode.starts_with("??"))
                select += lcode;
            select += code;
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

            const std::string data = DataCommand(channel.start);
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
};

} // namespace

SocketHandle SeedLinkConnect(const ServerRecord& server, const std::atomic<int>& running,
                             StatusLine* status) {
    return Handshake(server, running, status).Run();
}

SeedLinkClient::SeedLinkClient(const ClientContext& context) : FixedRecordStreamClient(context) {}

bool SeedLinkClient::Open() {
    socket_ = SeedLinkConnect(context_.server, context_.running, context_.status);
    return socket_.valid();
}

} // namespace kel
