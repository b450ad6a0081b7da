/*
 * Plays the server in an IACP conversation with one client. ServeIsi answers the handshake,
 * collects parameters and time windows until the end frame, echoes them, and then streams packets,
 * picking at each step the stream whose packet is due first. FrameSender numbers the frames and
 * gathers their bytes, so whatever has to arrive before a wait, a stall or a close needs a Flush.
 * Reads and waits also watch stop, and a failed one ends the connection.
 */
#include "sim/isi_service.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "packet_build/isi_packet_builder.h"
#include "sim/channel_records.h"
#include "sim/client_socket.h"
#include "sim/waveform_stream.h"
#include "util/pack.h"
#include "util/text.h"

namespace kel::sim {

namespace {

constexpr uint32_t kHandshake = 1;
constexpr uint32_t kEnd = 0;
constexpr uint32_t kAlert = 100;
constexpr uint32_t kHeartbeat = 101;
constexpr uint32_t kTimeWindow = 1007;
constexpr uint32_t kPacket = 1012;
// Not a frame type like the constants above, but the code an alert frame carries when the
// requested windows are done.
constexpr uint32_t kRequestComplete = 2;
// A client's receive buffer; one byte more does not fit.
constexpr uint32_t kClientBuffer = 32768;

struct Frame {
    uint32_t sequence = 0;
    uint32_t type = 0;
    std::vector<uint8_t> payload;
};

double GetDouble(const uint8_t* p) {
    const uint64_t bits = uint64_t{util_read32(p)} << 32 | util_read32(p + 4);
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Writes each value most significant byte first: 1012 becomes 00 00 03 F4.
std::vector<uint8_t> Put32s(std::initializer_list<uint32_t> values) {
    std::vector<uint8_t> out;
    for (const uint32_t v : values)
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(static_cast<uint8_t>(v >> shift));
    return out;
}

// Polls in steps of 100 ms so that stop is noticed while the client is silent. A length of 0
// succeeds without touching the socket, as for a frame with no payload.
bool ReadExact(int socket, uint8_t* bytes, size_t length, const std::atomic<bool>& stop) {
    while (length > 0) {
        if (stop.load())
            return false;
        pollfd wait{socket, POLLIN, 0};
        const int ready = ::poll(&wait, 1, 100);
        if (ready < 0 && errno != EINTR)
            return false;
        if (ready <= 0)
            continue;
        const ssize_t n = ::recv(socket, bytes, length, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// Reads one frame of the client; false when it left, sent garbage or stop was set.
bool ReadFrame(int socket, Frame& frame, const std::atomic<bool>& stop) {
    uint8_t preamble[16];
    if (!ReadExact(socket, preamble, sizeof preamble, stop) ||
        std::memcmp(preamble, "IACP", 4) != 0)
        return false;
    frame.sequence = util_read32(preamble + 4);
    frame.type = util_read32(preamble + 8);
    const uint32_t length = util_read32(preamble + 12);
    // Checked before the resize, so that a length field cannot ask for more than 32768 bytes of
    // payload.
    if (length > kClientBuffer)
        return false;
    frame.payload.resize(length);
    uint8_t signature[8];
    if (!ReadExact(socket, frame.payload.data(), length, stop) ||
        !ReadExact(socket, signature, sizeof signature, stop))
        return false;
    const uint32_t signatureLength = util_read32(signature + 4);
    std::vector<uint8_t> ignored(signatureLength);
    return signatureLength <= 40 && ReadExact(socket, ignored.data(), signatureLength, stop);
}

// One requested stream and its span in seconds since 1970. A begin or end of 0 or below means that
// none was requested.
struct Window {
    std::string station;
    std::string channel;
    std::string location;
    double begin = 0;
    double end = 0;
};

std::string Code(const uint8_t* p, size_t width) {
    size_t n = 0;
    while (n < width && p[n] != 0)
        ++n;
    return std::string(reinterpret_cast<const char*>(p), n);
}

// Frames out in one buffer, so that a backfill costs one send per many packets.
class FrameSender {
public:
    FrameSender(int socket, const std::atomic<bool>& stop) : buffer_(socket, stop) {}

    // True may only mean that the frame was buffered: bytes leave once 64 KiB are gathered or
    // Flush is called. The sequence number is used up either way.
    bool Send(uint32_t type, std::span<const uint8_t> payload, uint32_t signatureLength = 0) {
        const auto bytes =
            packet_build::IacpFrameBytes(sequence_++, type, payload, signatureLength);
        return Append(bytes);
    }
    bool Append(std::span<const uint8_t> bytes) { return buffer_.Append(bytes); }
    // For frames built outside Send, so that they continue the same numbering; Append adds no
    // number of its own.
    uint32_t NextSequence() { return sequence_++; }
    bool Flush() { return buffer_.Flush(); }

private:
    BufferedSender buffer_;
    uint32_t sequence_ = 0;
};

// Progress of one channel: next is the index of the packet to send, stop the first index not to
// send. due is the wall-clock time at which packet next may go out, with delay already included.
struct IsiStream {
    const SimChannel* channel;
    int64_t next = 0;
    int64_t stop = INT64_MAX;
    WaveformStream waveform;
    double delay = 0;
    double due = 0;
};

// The packet that holds time; a begin that a client computed as the end of the last
// packet may fall a hair short of the next packet's first sample.
int64_t PacketAt(const SimChannel& channel, int samples, double time) {
    // position counts samples since 1970; a negative rate factor is a sample period in seconds.
    // With factor -10 and 100 samples per packet, time 5000 gives position 500 and packet 5. A
    // position of 499.9999999 still gives 5 thanks to the added 1e-6; without it packet 4 would be
    // sent again. Negative times give packet 0.
    const double position =
        channel.rateFactor < 0 ? time / -channel.rateFactor : time * channel.rate;
    return std::max<int64_t>(0, static_cast<int64_t>(std::floor(position + 1e-6))) / samples;
}

// Only the location is trimmed, so a window that sends blanks there matches a channel whose
// location is empty.
bool Matches(const Window& window, const SimChannel& channel) {
    return EqualsIgnoreCase(window.station, channel.station) &&
           EqualsIgnoreCase(window.channel, channel.channel) &&
           EqualsIgnoreCase(Trim(window.location), channel.location);
}

// Returns the stream's next packet; spoiled by fault when that is one of the undecodable
// kinds.
std::vector<uint8_t> PacketPayload(const SimOptions& options, IsiStream& stream,
                                   IsiFault fault = IsiFault::kNone) {
    const SimChannel& channel = *stream.channel;
    const int count = options.recordSamples;
    std::vector<int32_t> samples(static_cast<size_t>(count));
    // Samples are addressed by absolute number: packet 5 of 100 samples starts at 500. next is not
    // advanced here, so InjectFault can build a spoiled copy of the very packet that ServeIsi
    // sends right after it.
    stream.waveform.Fill(stream.next * count, samples);
    packet_build::IsiPacketSpec spec;
    spec.station = channel.station;
    spec.channel = channel.channel;
    spec.location = channel.location;
    spec.factor = channel.rateFactor;
    spec.multiplier = channel.rateMultiplier;
    spec.tofs = RecordStart(channel, count, stream.next);
    spec.compression = static_cast<uint8_t>(options.isi.compression);
    spec.byteOrder = static_cast<uint8_t>(options.isi.compression == 1 ? options.isi.byteOrder : 0);
    auto packet = packet_build::BuildIsiPacket(spec, samples);
    // The header's rate factor (bytes 12-13), data type (61) and compression (60).
    if (fault == IsiFault::kNoRate)
        packet[12] = packet[13] = 0;
    else if (fault == IsiFault::kInt16)
        packet[61] = 2;
    else if (fault == IsiFault::kCompression9)
        packet[60] = 9;
    return packet;
}

// Sends what the fault option asks for before a packet. Returns false when the connection
// is to end here.
bool InjectFault(const SimOptions& options, FrameSender& sender, int socket, IsiStream& stream,
                 std::span<const uint8_t> packet, const std::atomic<bool>& stop) {
    // On true the caller goes on to send the regular packet, so an undecodable, mislabelled or
    // oversized frame is followed by a good one.
    const IsiSimOptions& isi = options.isi;
    switch (isi.fault) {
    case IsiFault::kNoRate:
    case IsiFault::kInt16:
    case IsiFault::kCompression9:
        return sender.Send(kPacket, PacketPayload(options, stream, isi.fault));
    case IsiFault::kCloseMidFrame: {
        const auto frame = packet_build::IacpFrameBytes(sender.NextSequence(), kPacket, packet);
        // SendBytes goes around the buffer, so the frames gathered earlier must leave first; they
        // would otherwise be dropped with the sender.
        sender.Flush();
        SendBytes(socket, std::span(frame).first(frame.size() / 2), stop);
        return false;
    }
    case IsiFault::kBadMagic: {
        auto frame = packet_build::IacpFrameBytes(sender.NextSequence(), kPacket, packet);
        frame[3] = 'X';
        return sender.Append(frame);
    }
    case IsiFault::kOversize: {
        const std::vector<uint8_t> big(kClientBuffer + 1, 0);
        return sender.Send(kPacket, big);
    }
    case IsiFault::kAlert: {
        sender.Send(kAlert, Put32s({isi.alertCode}));
        sender.Flush();
        return false;
    }
    // kNone needs nothing, and ServeIsi applies the two signature faults to the regular packet
    // itself.
    default:
        return true;
    }
}

} // namespace

int64_t ServeIsi(int socket, int connection, const SimOptions& options, CommandLog& log,
                 const std::atomic<bool>& stop) {
    const IsiSimOptions& isi = options.isi;
    // Connections count from 1, so a refuseFirst of 2 turns away connections 1 and 2 and serves 3.
    // The zero linger time makes the caller's close send the reset.
    if (connection <= isi.refuseFirst) {
        // A reset instead of an orderly close: the client's attempt fails as refused.
        const linger reset{1, 0};
        ::setsockopt(socket, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        return 0;
    }
    FrameSender sender(socket, stop);
    Frame frame;
    if (!ReadFrame(socket, frame, stop) || frame.type != kHandshake)
        return 0;
    log.Write(FormatText("ISI seq=%u type=%u length=%zu\n", frame.sequence, frame.type,
                         frame.payload.size()));
    // The first word is the number of entries, each an id, a length of 4 and a value. A time-out
    // of 30000 gives 2, then 2 4 pid, then 3 4 30000.
    std::vector<uint8_t> reply = isi.ioTimeout > 0
                                     ? Put32s({2, 2, 4, static_cast<uint32_t>(::getpid()), 3, 4,
                                               static_cast<uint32_t>(isi.ioTimeout)})
                                     : Put32s({1, 2, 4, static_cast<uint32_t>(::getpid())});
    if (!sender.Send(kHandshake, reply) || !sender.Flush())
        return 0;

    // The request: parameters, windows, end.
    std::vector<std::pair<uint32_t, uint32_t>> parameters;
    std::vector<Window> windows;
    for (;;) {
        if (!ReadFrame(socket, frame, stop))
            return 0;
        const std::vector<uint8_t>& p = frame.payload;
        // A window takes 7 + 3 + 2 code bytes and two 8-byte times, 28 in all. A shorter frame of
        // this type falls through and is kept as a parameter.
        if (frame.type == kTimeWindow && p.size() >= 28) {
            Window& w = windows.emplace_back();
            w.station = Code(p.data(), 7);
            w.channel = Code(p.data() + 7, 3);
            w.location = Code(p.data() + 10, 2);
            w.begin = GetDouble(p.data() + 12);
            w.end = GetDouble(p.data() + 20);
            log.Write(FormatText("ISI seq=%u type=%u %s.%s.%s %.6f %.6f\n", frame.sequence,
                                 frame.type, w.station.c_str(), w.channel.c_str(),
                                 w.location.c_str(), w.begin, w.end));
            continue;
        }
        const uint32_t value = p.size() >= 4 ? util_read32(p.data()) : 0;
        log.Write(FormatText("ISI seq=%u type=%u value=%u\n", frame.sequence, frame.type, value));
        if (frame.type == kEnd)
            break;
        parameters.emplace_back(frame.type, value);
    }
    if (isi.ackFault != IsiAckFault::kNone) {
        // Until the client gives up: the acknowledgement never ends.
        const std::vector<uint8_t> entry(28, 'A');
        for (;;) {
            const bool sent = isi.ackFault == IsiAckFault::kFlood ? sender.Send(kTimeWindow, entry)
                                                                  : sender.Send(kHeartbeat, {});
            if (!sent || !sender.Flush() || stop.load())
                return 0;
            if (isi.ackFault == IsiAckFault::kHeartbeats &&
                !WaitUntil(socket,
                           std::chrono::steady_clock::now() + std::chrono::milliseconds(100), stop))
                return 0;
        }
    }
    // The acknowledgement echoes the request.
    for (const auto& [type, value] : parameters)
        sender.Send(type, Put32s({value}));
    // Windows follow all parameters, even if the request mixed the two. The zero fill pads short
    // codes, and times go out high byte first: a begin of 1.0 has the bits 3FF0000000000000 and
    // puts 3F at byte 12 and F0 at byte 13.
    for (const Window& w : windows) {
        std::vector<uint8_t> payload(28, 0);
        std::memcpy(payload.data(), w.station.data(), std::min<size_t>(w.station.size(), 7));
        std::memcpy(payload.data() + 7, w.channel.data(), std::min<size_t>(w.channel.size(), 3));
        std::memcpy(payload.data() + 10, w.location.data(), std::min<size_t>(w.location.size(), 2));
        uint64_t bits[2];
        std::memcpy(&bits[0], &w.begin, 8);
        std::memcpy(&bits[1], &w.end, 8);
        for (int i = 0; i < 2; ++i)
            for (int b = 0; b < 8; ++b)
                payload[12 + 8 * static_cast<size_t>(i) + static_cast<size_t>(b)] =
                    static_cast<uint8_t>(bits[i] >> (56 - 8 * b));
        sender.Send(kTimeWindow, payload);
    }
    if (!sender.Send(kEnd, Put32s({0})) || !sender.Flush())
        return 0;

    const int count = options.recordSamples;
    std::vector<IsiStream> streams;
    bool bounded = false;
    // Goes by configured channel, not by window: the first matching window decides, a second one
    // for the same channel is ignored, and a window that matches no channel yields no stream.
    for (const SimChannel& channel : options.channels) {
        const auto w = std::find_if(windows.begin(), windows.end(),
                                    [&](const Window& x) { return Matches(x, channel); });
        if (w == windows.end())
            continue;
        IsiStream& s = streams.emplace_back(
            IsiStream{&channel, 0, INT64_MAX,
                      WaveformStream(options.seed, channel.station, channel.channel)});
        // A begin of 0 or below (no start time, or the special times) starts like a stream
        // without a requested start.
        const double from = w->begin > 0 ? w->begin : options.backfillFrom.value_or(WallNow());
        s.next = PacketAt(channel, count, from);
        if (w->end > 0) {
            s.stop = FirstRecordFrom(channel, count, w->end);
            // Only an end requested by the client leads to the request-complete alert below; --end
            // by itself stops the streams without one.
            bounded = true;
        }
        if (options.end)
            s.stop = std::min(s.stop, FirstRecordFrom(channel, count, *options.end));
    }
    std::fprintf(stderr, "kel_harvo_sim: client %d: streaming %zu ISI streams\n", connection,
                 streams.size());
    const double now = WallNow();
    for (IsiStream& s : streams) {
        // With realtime, a stream whose first packet starts 600 s in the past gets a delay of 600
        // and then runs at its natural pace. Without it the delay is 0 and past packets are due at
        // once.
        if (options.realtime)
            s.delay = std::max(0.0, now - RecordStart(*s.channel, count, s.next));
        // A packet is due when the following one starts, that is, once its own samples have all
        // been taken.
        s.due = RecordStart(*s.channel, count, s.next + 1) + s.delay;
    }

    int64_t sent = 0;
    for (;;) {
        IsiStream* chosen = nullptr;
        // The strict comparison gives a tie to the stream configured first.
        for (IsiStream& s : streams)
            if (s.next < s.stop && (chosen == nullptr || s.due < chosen->due))
                chosen = &s;
        if (chosen == nullptr) {
            if (bounded)
                sender.Send(kAlert, Put32s({kRequestComplete}));
            if (!sender.Flush())
                return sent;
            while (WaitUntil(socket, std::chrono::steady_clock::now() + std::chrono::seconds(1),
                             stop)) {
            }
            return sent;
        }
        // Flushes only when about to wait: overdue packets keep gathering, while a live one is not
        // held back until 64 KiB are full.
        if (chosen->due > WallNow() && !sender.Flush())
            return sent;
        if (!WaitUntil(socket, SteadyAt(chosen->due), stop))
            return sent;
        const std::vector<uint8_t> packet = PacketPayload(options, *chosen);
        const int64_t number = sent + 1;
        uint32_t signature = 0;
        // number counts data packets over all streams from 1, so the default faultAt of 0 never
        // matches.
        if (number == isi.faultAt) {
            if (!InjectFault(options, sender, socket, *chosen, packet, stop))
                return sent;
            signature = isi.fault == IsiFault::kSignature40   ? 40
                        : isi.fault == IsiFault::kSignature41 ? 41
                                                              : 0;
        }
        if (!sender.Send(kPacket, packet, signature))
            return sent;
        ++sent;
        ++chosen->next;
        chosen->due = RecordStart(*chosen->channel, count, chosen->next + 1) + chosen->delay;
        if (options.heartbeatEvery > 0 && sent % options.heartbeatEvery == 0 &&
            !sender.Send(kHeartbeat, {}))
            return sent;
        // The sender does not flush when destroyed, so the gathered packets have to be pushed out
        // before returning.
        if (options.closeAfter > 0 && sent == options.closeAfter) {
            sender.Flush();
            return sent;
        }
        if (options.stallAfter > 0 && sent == options.stallAfter) {
            if (!sender.Flush())
                return sent;
            // Takes numbers from the same sender, so the sequence runs on through the stall. These
            // frames bypass the buffer, and the Flush above keeps them behind the packets gathered
            // before.
            const auto heartbeat = [&] {
                return packet_build::IacpFrameBytes(sender.NextSequence(), kHeartbeat, {}, 0);
            };
            if (!StallStream(socket, options.stallSeconds, options.stallFill, heartbeat, stop))
                return sent;
        }
    }
}

} // namespace kel::sim
