/*
 * Serves one xfer client over a socket, from its request to the last packet. ServeXfer reads a
 * length-prefixed request, logs and decodes it, then hands the wanted channels to an
 * XferConnection. Configure must run before Stream: it fixes the station and channel numbers that
 * the data packets refer to and sets up one packet stream per channel found. Stream then
 * repeatedly picks the channel whose next packet is due first, and messages collect in the
 * sender's pending buffer until a flush. The fault options act inside that loop, by packet count.
 */
#include "sim/xfer_service.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "packet_build/xfer_message_builder.h"
#include "sim/channel_records.h"
#include "sim/client_socket.h"
#include "sim/record_stream.h"
#include "sim/waveform_stream.h"
#include "util/pack.h"
#include "util/text.h"

namespace kel::sim {

namespace {

// The largest request body taken: 128 stations of 64 channels, with room to spare.
constexpr uint32_t kLongestRequest = 362256;
// The largest message body a client takes.
constexpr size_t kLongestClientMessage = 362256;

// Reads n bytes; false when the client left or stop was set.
bool ReadBytes(int socket, uint8_t* area, size_t n, const std::atomic<bool>& stop) {
    // The socket is polled in steps of 100 ms so that a silent client cannot hide a change of stop
    // for longer. A timeout or an interrupted call just tries again, while a recv of 0 bytes means
    // the client has closed.
    size_t have = 0;
    while (have < n) {
        if (stop.load())
            return false;
        pollfd wait{socket, POLLIN, 0};
        const int ready = ::poll(&wait, 1, 100);
        if (ready < 0 && errno != EINTR)
            return false;
        if (ready <= 0)
            continue;
        const ssize_t got = ::recv(socket, area + have, n - have, MSG_DONTWAIT);
        if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (got <= 0)
            return false;
        have += static_cast<size_t>(got);
    }
    return true;
}

// One channel entry of the request, with times in seconds. The two limits mark "none" differently:
// a begin of 0 means no begin, but an end of 0 is a real limit.
struct RequestedChannel {
    std::string station;
    std::string channel;
    double begin = 0; // 0 or below: none
    double end = -1;  // below 0: open
};

// Reads an 8-byte name field. A name that fills all eight bytes has no terminating zero, so the
// length is bounded here rather than left to a C string.
std::string Name(const uint8_t* p) {
    size_t length = 0;
    while (length < 8 && p[length] != 0)
        ++length;
    return std::string(reinterpret_cast<const char*>(p), length);
}

// Decodes a waveform request body; nullopt when it is none.
std::optional<std::vector<RequestedChannel>> DecodeRequest(const std::vector<uint8_t>& body) {
    // The fixed part is 30 bytes, with the station count in its last two. Each station then takes
    // 10 bytes (name and channel count) and each of its channels 24, so a request for one channel
    // is 30 + 10 + 24 = 64 bytes long.
    if (body.size() < 30 || util_read16(body.data()) != 1 || util_read32(body.data() + 2) != 2)
        return std::nullopt;
    std::vector<RequestedChannel> asked;
    const int stations = util_read16(body.data() + 28);
    size_t pos = 30;
    for (int s = 0; s < stations; ++s) {
        // pos never passes the end of the body, since every advance follows a check like this one;
        // the unsigned subtraction therefore cannot wrap.
        if (body.size() - pos < 10)
            return std::nullopt;
        const std::string station = Name(body.data() + pos);
        const int channels = util_read16(body.data() + pos + 8);
        pos += 10;
        for (int c = 0; c < channels; ++c) {
            if (body.size() - pos < 24)
                return std::nullopt;
            const uint8_t* p = body.data() + pos;
            RequestedChannel entry;
            entry.station = station;
            entry.channel = Name(p);
            entry.begin = static_cast<int32_t>(util_read32(p + 8)) + util_read32(p + 12) * 0.000001;
            const int32_t endSeconds = static_cast<int32_t>(util_read32(p + 16));
            // Negative end seconds mean an open window whatever the microseconds say. The value is
            // set to exactly -1 so that a large fraction cannot lift it to 0 or more.
            entry.end = endSeconds < 0 ? -1 : endSeconds + util_read32(p + 20) * 0.000001;
            asked.push_back(entry);
            pos += 24;
        }
    }
    // Bytes after the last entry are ignored, and a request for zero stations gives an empty list,
    // not nullopt.
    return asked;
}

// One configured channel and its packets.
struct Served {
    ChannelStream stream;
    uint16_t station = 0;
    uint16_t index = 0;
    uint16_t wordSize = 4;
    std::optional<WaveformStream> waveform;
};

// Describes one channel for the configuration. The word size has to agree with the one Configure
// stores in Served for the packets; both come from IsShortChannel.
packet_build::XferChannelSpec ChannelEntry(const SimOptions& options, const SimChannel& channel) {
    packet_build::XferChannelSpec entry;
    entry.name = channel.channel;
    entry.text = channel.network + "." + channel.location;
    entry.wordSize = IsShortChannel(options.xfer, channel.channel) ? 2 : 4;
    entry.wordOrder = options.bigEndian ? packet_build::kXferBigEndianOrder
                                        : packet_build::kXferLittleEndianOrder;
    // An interval of 0 is a valid override, so only a negative option falls back to the rate: 100
    // samples per second give 10000 microseconds, 3 give 333333.
    entry.intervalMicroseconds = options.xfer.configInterval >= 0
                                     ? static_cast<uint32_t>(options.xfer.configInterval)
                                     : static_cast<uint32_t>(std::lround(1e6 / channel.rate));
    entry.calibDivisor = 4;
    entry.calibDividend = 1;
    entry.calper = 100000;
    entry.values[0] = 1500000;
    entry.values[1] = 2500000;
    return entry;
}

// The stream of channel from the packet holding the first sample at or after begin.
ChannelStream StreamFrom(const SimOptions& options, const SimChannel& channel,
                         const RequestedChannel& asked) {
    double start = -1;
    if (asked.begin > 0) {
        // The begin goes out truncated to the microsecond: a sample that far after it
        // is still the one asked for.
        const double first = std::max(0.0, std::ceil(asked.begin * channel.rate - 1e-3));
        // Aims at the middle of the sample, 10.005 s for sample 1000 at that rate, so that
        // rounding in later divisions cannot move the start to a neighbouring packet.
        start = (first + 0.5) / channel.rate;
    }
    ChannelStream stream = MakeStream(options, channel, start);
    // The requested end can only shorten the stream; a stop that is already earlier stays.
    if (asked.end >= 0)
        stream.stop =
            std::min(stream.stop, FirstRecordFrom(channel, options.recordSamples, asked.end));
    return stream;
}

// State of one client's connection. It keeps references to the options and the stop flag, so both
// must outlive it.
class XferConnection {
public:
    XferConnection(int socket, const SimOptions& options, const std::atomic<bool>& stop)
        : socket_(socket), options_(options), stop_(stop), sender_(socket, stop) {}

    // Answers the request with the configuration; false when the connection is over.
    bool Configure(const std::vector<RequestedChannel>& asked) {
        std::vector<packet_build::XferStationSpec> stations;
        for (const RequestedChannel& entry : asked) {
            const SimChannel* found = nullptr;
            // The search runs on after a match, so if several configured channels share a station
            // and channel code, the last one is served.
            for (const SimChannel& channel : options_.channels) {
                if (EqualsIgnoreCase(channel.station, entry.station) &&
                    EqualsIgnoreCase(channel.channel, entry.channel))
                    found = &channel;
            }
            // Unknown channels are left out without an error; the client sees this from the
            // configuration alone.
            if (found == nullptr)
                continue;
            // Requested channels of one station share a single station entry even when they are
            // not adjacent in the request. An entry's position in this list is the station number
            // used in the packets.
            auto station = std::find_if(stations.begin(), stations.end(), [&](const auto& s) {
                return EqualsIgnoreCase(s.name, found->station);
            });
            if (station == stations.end()) {
                stations.push_back({found->station, {55750000, 37620000, 150000000, 0}, {}});
                // Taken anew because push_back may have moved the vector's elements.
                station = stations.end() - 1;
            }
            Served served;
            served.stream = StreamFrom(options_, *found, entry);
            served.station = static_cast<uint16_t>(station - stations.begin());
            // Must be read before the channel is appended below: the count so far is the index
            // this channel will get.
            served.index = static_cast<uint16_t>(station->channels.size());
            served.wordSize = IsShortChannel(options_.xfer, found->channel) ? 2 : 4;
            served.waveform.emplace(options_.seed, found->station, found->channel);
            served_.push_back(std::move(served));
            station->channels.push_back(ChannelEntry(options_, *found));
        }
        // Padding goes after the real stations so their numbers stay valid. With 2 real stations
        // and a setting of 65, PAD02 to PAD64 are added; a setting no larger than the real count
        // adds nothing.
        for (int pad = static_cast<int>(stations.size()); pad < options_.xfer.configStations; ++pad)
            stations.push_back({FormatText("PAD%02d", pad), {}, {}});
        std::fprintf(stderr, "kel_harvo_sim: xfer configuration of %zu stations, %zu channels\n",
                     stations.size(), served_.size());
        packet_build::AppendXferMessage(packet_build::XferConfigBody(stations), sender_.pending());
        return sender_.Flush();
    }

    // Sends the packets in time order; returns the data packets sent.
    int64_t Stream() {
        const int count = options_.recordSamples;
        std::vector<double> delay(served_.size(), 0.0);
        // In realtime mode each channel is shifted so that its first packet appears to begin now.
        // A stream that starts in the future gets no shift, as the delay is never negative.
        if (options_.realtime) {
            const double now = WallNow();
            for (size_t i = 0; i < served_.size(); ++i)
                delay[i] = std::max(0.0, now - RecordStart(*served_[i].stream.channel, count,
                                                           served_[i].stream.next));
        }
        // A packet is due when the following one begins, that is once its own last sample has been
        // taken: 256 samples at 100 per second are due 2.56 s after the packet's start, plus the
        // delay.
        auto release = [&](size_t i) {
            const ChannelStream& s = served_[i].stream;
            return RecordStart(*s.channel, count, s.next + 1) + delay[i];
        };
        std::vector<double> due(served_.size());
        for (size_t i = 0; i < served_.size(); ++i)
            due[i] = release(i);
        std::vector<int32_t> samples(static_cast<size_t>(count));
        int64_t sent = 0;
        for (;;) {
            size_t chosen = served_.size();
            for (size_t i = 0; i < served_.size(); ++i) {
                const ChannelStream& s = served_[i].stream;
                // Picks the earliest due time among the unfinished streams. The strict comparison
                // gives ties to the channel requested first.
                if (s.next < s.stop && (chosen == served_.size() || due[i] < due[chosen]))
                    chosen = i;
            }
            // No stream has packets left, which is also the case at once if no requested channel
            // was found. The connection is then held open until the wait reports that it is over.
            if (chosen == served_.size()) {
                if (options_.xfer.endStatus >= 0)
                    packet_build::AppendXferStatus(static_cast<uint32_t>(options_.xfer.endStatus),
                                                   sender_.pending());
                if (!sender_.Flush())
                    return sent;
                while (WaitUntil(
                    socket_, std::chrono::steady_clock::now() + std::chrono::seconds(1), stop_)) {
                }
                return sent;
            }
            // Before a wait the buffer is emptied, so finished packets do not sit in it meanwhile.
            // Packets already due skip this and are sent in larger batches by MaybeFlush.
            if (due[chosen] > WallNow() && !sender_.Flush())
                return sent;
            if (!WaitUntil(socket_, SteadyAt(due[chosen]), stop_))
                return sent;

            Served& served = served_[chosen];
            // Counts from 1, so an option left at 0 never matches. The extra packets inserted
            // below are not added to sent.
            const int64_t number = sent + 1;
            if (number == options_.xfer.format3At)
                AppendFormat3();
            // The stream position counts packets, so it is multiplied by the packet length to get
            // the first sample's number.
            served.waveform->Fill(served.stream.next * count, samples);
            if (number == options_.xfer.badPacketAt)
                AppendBadPacket(served, samples);
            // Remembers where this message starts, so the cut below halves it alone and earlier
            // buffered messages stay whole. If it starts at byte 1000 and is 300 long, the buffer
            // is cut to 1150.
            const size_t begin = sender_.pending().size();
            AppendPacket(served, samples);
            // sent has not been raised yet, so a setting of 3 lets three whole packets out and
            // halves the fourth.
            if (options_.xfer.closeInside > 0 && sent == options_.xfer.closeInside) {
                // Half of this message goes out, then the connection ends.
                sender_.pending().resize(begin + (sender_.pending().size() - begin) / 2);
                sender_.Flush();
                return sent;
            }
            ++sent;
            if (options_.heartbeatEvery > 0 && sent % options_.heartbeatEvery == 0)
                packet_build::AppendXferStatus(0, sender_.pending());
            if (!sender_.MaybeFlush())
                return sent;
            // Advanced only after the packet is built, because FillSpec takes the packet's time
            // and number from it; the new due time in turn needs the advanced value.
            ++served.stream.next;
            due[chosen] = release(chosen);
            if (options_.closeAfter > 0 && sent == options_.closeAfter) {
                sender_.Flush();
                return sent;
            }
            // True for one packet only, as sent just grows. The flush makes sure the client gets
            // everything before the stall begins.
            if (options_.stallAfter > 0 && sent == options_.stallAfter) {
                if (!sender_.Flush())
                    return sent;
                const auto keepAlive = [] {
                    std::vector<uint8_t> bytes;
                    packet_build::AppendXferStatus(0, bytes);
                    return bytes;
                };
                if (!StallStream(socket_, options_.stallSeconds, options_.stallFill, keepAlive,
                                 stop_))
                    return sent;
            }
        }
    }

private:
    void AppendPacket(const Served& served, const std::vector<int32_t>& samples) {
        FillSpec(served, samples);
        AppendSpec();
    }

    // The packet of served with samples, spoilt as --xfer-bad-packet says.
    void AppendBadPacket(const Served& served, const std::vector<int32_t>& samples) {
        // Starts from the good packet for the same samples, then changes only what the chosen
        // fault needs.
        FillSpec(served, samples);
        switch (options_.xfer.badPacket) {
        case XferBadPacket::kError10:
            spec_.useRawData = true;
            // One byte more than the 1024 that a packet may hold.
            spec_.rawData.assign(1025, 0);
            break;
        case XferBadPacket::kError11:
            // Few data bytes: the byte count alone must not refuse it first.
            spec_.compression = 2;
            spec_.useRawData = true;
            spec_.rawData.assign(16, 0);
            break;
        case XferBadPacket::kMicroseconds:
            spec_.microseconds = 0xFFFFFFFF;
            break;
        // Nothing to change in the fields here: the oversized message is made further down by
        // lengthening the finished body.
        case XferBadPacket::kError12:
        case XferBadPacket::kNone:
            break;
        }
        body_.clear();
        packet_build::AppendXferPacketBody(spec_, body_);
        // The body keeps its regular beginning and is filled up to 362257 bytes, one more than the
        // limit.
        if (options_.xfer.badPacket == XferBadPacket::kError12)
            body_.resize(kLongestClientMessage + 1, 0x5A);
        packet_build::AppendXferMessage(body_, sender_.pending());
    }

    void FillSpec(const Served& served, const std::vector<int32_t>& samples) {
        const int count = options_.recordSamples;
        const double start = RecordStart(*served.stream.channel, count, served.stream.next);
        // floor keeps the fraction from going negative for times before 0: -0.25 becomes second -1
        // and 750000 microseconds.
        const double whole = std::floor(start);
        spec_.format = 1;
        spec_.station = served.station;
        spec_.channel = served.index;
        spec_.seconds = static_cast<int32_t>(whole);
        spec_.microseconds = static_cast<uint32_t>(std::lround((start - whole) * 1e6));
        // Rounding can reach a full second: 12.9999996 gives 12 and 1000000, which is carried over
        // to 13 and 0.
        if (spec_.microseconds >= 1000000) {
            spec_.seconds += 1;
            spec_.microseconds -= 1000000;
        }
        // Keeps the low 16 bits of the packet number, so 65535 is followed by 0.
        spec_.word = static_cast<uint16_t>(served.stream.next & 0xFFFF);
        spec_.compression = static_cast<uint16_t>(options_.xfer.compression);
        spec_.samples = samples;
        spec_.wordSize = served.wordSize;
        spec_.bigEndian = options_.bigEndian;
        // spec_ is reused from packet to packet, and AppendBadPacket may have switched raw data
        // on; without this reset the good packet after it would carry the raw bytes.
        spec_.useRawData = false;
    }

    void AppendSpec() {
        body_.clear();
        packet_build::AppendXferPacketBody(spec_, body_);
        packet_build::AppendXferMessage(body_, sender_.pending());
    }

    void AppendFormat3() {
        // A local spec, so the fields kept in spec_ are not disturbed.
        packet_build::XferPacketSpec spec;
        spec.format = 3;
        spec.useRawData = true;
        spec.rawData.assign(16, 0x5A);
        body_.clear();
        packet_build::AppendXferPacketBody(spec, body_);
        packet_build::AppendXferMessage(body_, sender_.pending());
    }

    int socket_;
    const SimOptions& options_;
    const std::atomic<bool>& stop_;
    BufferedSender sender_;
    std::vector<Served> served_;
    // spec_ and body_ are working storage reused for each packet; their contents mean nothing
    // between calls.
    packet_build::XferPacketSpec spec_;
    std::vector<uint8_t> body_;
};

} // namespace

int64_t ServeXfer(int socket, const SimOptions& options, CommandLog& log,
                  const std::atomic<bool>& stop) {
    uint8_t word[4];
    if (!ReadBytes(socket, word, 4, stop))
        return 0;
    const uint32_t length = util_read32(word);
    // Checked before the body is allocated, so a wild length costs no memory.
    if (length == 0 || length > kLongestRequest)
        return 0;
    std::vector<uint8_t> body(length);
    if (!ReadBytes(socket, body.data(), length, stop))
        return 0;
    std::string received(reinterpret_cast<const char*>(word), 4);
    received.append(reinterpret_cast<const char*>(body.data()), body.size());
    // Logged before decoding, length word included, so a request that cannot be understood is on
    // record too.
    log.Write(received);
    const auto asked = DecodeRequest(body);
    if (!asked) {
        std::fprintf(stderr, "kel_harvo_sim: xfer request not understood\n");
        return 0;
    }
    XferConnection connection(socket, options, stop);
    // This status replaces the configuration, and only a request that decoded gets it.
    if (options.xfer.configStatus >= 0) {
        std::vector<uint8_t> status;
        packet_build::AppendXferStatus(static_cast<uint32_t>(options.xfer.configStatus), status);
        SendBytes(socket, status, stop);
        return 0;
    }
    if (!connection.Configure(*asked))
        return 0;
    return connection.Stream();
}

} // namespace kel::sim
