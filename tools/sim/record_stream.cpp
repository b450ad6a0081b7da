#include "sim/record_stream.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <queue>
#include <span>
#include <utility>

#include "archive/mseed3_record_builder.h"
#include "sim/channel_records.h"
#include "sim/client_socket.h"

namespace kel::sim {

namespace {

// SeedLink packets or bare LISS records, gathered so that a backfill costs one send per
// many records.
class Sender {
public:
    Sender(int socket, const SimOptions& options, const std::atomic<bool>& stop, bool seedLink4)
        : options_(options), out_(socket, stop), seedLink4_(seedLink4) {}

    bool Send(std::span<const uint8_t, kFixedRecordSize> record) { return SendOdd(record); }

    bool SendExtra(const ChannelStream& stream, WaveformStream& waveform, ExtraRecord kind) {
        return Send(BuildExtraRecord(options_, *stream.channel, waveform, stream.next, kind).bytes);
    }

    // Sends record of any length, as one packet (SeedLink) or bare (LISS), of which only
    // the first keep bytes go out.
    bool SendOdd(std::span<const uint8_t> record, size_t keep = SIZE_MAX) {
        std::vector<uint8_t>& pending = out_.pending();
        const size_t at = pending.size();
        if (seedLink4_) {
            AppendSeedLink4Packet(pending, record);
        } else if (options_.protocol == SimProtocol::kSeedLink) {
            pending.resize(at + kSeedLinkHeaderBytes);
            mseed_build::PutSeedLinkHead(
                std::span(pending).subspan(at).first<kSeedLinkHeaderBytes>(), ++sequence_);
        }
        if (!seedLink4_)
            pending.insert(pending.end(), record.begin(), record.end());
        if (keep < pending.size() - at)
            pending.resize(at + keep);
        return out_.MaybeFlush();
    }

    // Returns the bytes of a keep-alive: the heartbeat record, in its packet for SeedLink.
    std::vector<uint8_t> KeepAlive(const ChannelStream& stream, WaveformStream& waveform) {
        const auto record = BuildExtraRecord(options_, *stream.channel, waveform, stream.next,
                                             ExtraRecord::kHeartbeat);
        std::vector<uint8_t> bytes;
        if (seedLink4_) {
            AppendSeedLink4Packet(bytes, record.bytes);
            return bytes;
        }
        if (options_.protocol == SimProtocol::kSeedLink) {
            bytes.resize(kSeedLinkHeaderBytes);
            mseed_build::PutSeedLinkHead(std::span(bytes).first<kSeedLinkHeaderBytes>(),
                                         ++sequence_);
        }
        bytes.insert(bytes.end(), record.bytes.begin(), record.bytes.end());
        return bytes;
    }

    // Sends what is buffered. Returns false when the client is gone or stop was set.
    bool Flush() { return out_.Flush(); }

private:
    // Appends record to out as a SeedLink 4 packet: "SE", the format ('3' for a record
    // that --format mseed3 turns into miniSEED 3, else '2') and 'D', the payload length and
    // sequence little-endian, the station id NET_STA, the payload.
    void AppendSeedLink4Packet(std::vector<uint8_t>& out, std::span<const uint8_t> record) {
        std::vector<uint8_t> converted;
        if (options_.mseed3)
            converted = mseed_build::Mseed3FromMseed2(record);
        const std::span<const uint8_t> payload = converted.empty() ? record : converted;
        std::string station;
        if (record.size() >= 20) {
            const auto code = [&](size_t at, size_t width) {
                std::string text(reinterpret_cast<const char*>(record.data()) + at, width);
                text.erase(text.find_last_not_of(' ') + 1);
                return text;
            };
            station = code(18, 2) + "_" + code(8, 5);
        }
        const size_t at = out.size();
        out.resize(at + 17);
        out[at] = 'S';
        out[at + 1] = 'E';
        out[at + 2] = converted.empty() ? '2' : '3';
        out[at + 3] = 'D';
        const uint32_t length = static_cast<uint32_t>(payload.size());
        const uint64_t sequence = static_cast<uint64_t>(++sequence_);
        std::memcpy(out.data() + at + 4, &length, sizeof length);
        std::memcpy(out.data() + at + 8, &sequence, sizeof sequence);
        out[at + 16] = static_cast<uint8_t>(station.size());
        out.insert(out.end(), station.begin(), station.end());
        out.insert(out.end(), payload.begin(), payload.end());
    }

    const SimOptions& options_;
    BufferedSender out_;
    int sequence_ = 0;
    bool seedLink4_ = false;
};

} // namespace

ChannelStream MakeStream(const SimOptions& options, const SimChannel& channel, double start) {
    const double from = start >= 0 ? start : options.backfillFrom.value_or(WallNow());
    ChannelStream stream;
    stream.channel = &channel;
    stream.next = RecordContaining(channel, options.recordSamples, from);
    if (options.end)
        stream.stop = FirstRecordFrom(channel, options.recordSamples, *options.end);
    return stream;
}

int64_t SendRecords(int socket, std::vector<ChannelStream> streams, const SimOptions& options,
                    const PreloadedRecords& preloaded, const std::atomic<bool>& stop,
                    bool seedLink4) {
    const int count = options.recordSamples;
    // Real-time pacing of the past: every stream lags behind the clock by as much as its
    // first record's start lies in the past.
    std::vector<double> delay(streams.size(), 0.0);
    if (options.realtime) {
        const double now = WallNow();
        for (size_t i = 0; i < streams.size(); ++i)
            delay[i] =
                std::max(0.0, now - RecordStart(*streams[i].channel, count, streams[i].next));
    }
    auto release = [&](size_t i) {
        return RecordStart(*streams[i].channel, count, streams[i].next + 1) + delay[i];
    };
    // The streams with records left, by when their next record is due (earliest first,
    // then in the order of streams).
    using Due = std::pair<double, size_t>;
    std::priority_queue<Due, std::vector<Due>, std::greater<Due>> queue;
    for (size_t i = 0; i < streams.size(); ++i) {
        if (streams[i].next < streams[i].stop)
            queue.emplace(release(i), i);
    }

    // Where each stream's channel stands among the configured ones, the key of its
    // preloaded records.
    std::vector<size_t> heldIndex;
    for (const ChannelStream& stream : streams)
        heldIndex.push_back(static_cast<size_t>(stream.channel - options.channels.data()));

    std::vector<WaveformStream> waveforms;
    waveforms.reserve(streams.size());
    for (const ChannelStream& stream : streams)
        waveforms.emplace_back(options.seed, stream.channel->station, stream.channel->channel);

    Sender sender(socket, options, stop, seedLink4);
    // The clock as last read: a record due before it is due now, so that a backfill reads
    // the clock only when the next record may lie ahead of it.
    double now = WallNow();
    int64_t sent = 0;
    // Records of stations nobody requested sent so far.
    int64_t unrequested = 0;
    bool stalled = false;
    for (;;) {
        if (queue.empty()) {
            // Everything up to --end is out: stay connected and silent.
            if (!sender.Flush())
                return sent;
            while (WaitUntil(socket, std::chrono::steady_clock::now() + std::chrono::seconds(1),
                             stop)) {
            }
            return sent;
        }
        const auto [due, chosen] = queue.top();
        if (due > now)
            now = WallNow();
        if (due > now) {
            if (!sender.Flush())
                return sent;
            if (!WaitUntil(socket, SteadyAt(due), stop))
                return sent;
        }

        ChannelStream& stream = streams[chosen];
        WaveformStream& waveform = waveforms[chosen];
        const int64_t number = sent + 1;
        if (number == options.corruptAt &&
            !sender.SendExtra(stream, waveform, ExtraRecord::kCorrupt))
            return sent;
        if (number == options.foreignAt &&
            !sender.SendExtra(stream, waveform, ExtraRecord::kForeign))
            return sent;
        if (number == options.controlCodesAt &&
            !sender.SendExtra(stream, waveform, ExtraRecord::kControlCodes))
            return sent;
        for (int i = 0; i < options.unrequestedPerRecord; ++i) {
            if (!sender.Send(
                    BuildUnrequestedRecord(options, *stream.channel, stream.next, unrequested++)
                        .bytes))
                return sent;
        }
        if (number == options.futureAt && !sender.SendExtra(stream, waveform, ExtraRecord::kFuture))
            return sent;
        if (number == options.shortAt &&
            !sender.SendOdd(
                BuildChannelRecord(options, *stream.channel, waveform, stream.next).bytes,
                kShortPacketBytes))
            return sent;
        if (number == options.oversizedAt &&
            !sender.SendOdd(BuildOversizedRecord(options, *stream.channel, waveform, stream.next)))
            return sent;
        if (options.stallAfter > 0 && sent == options.stallAfter && !stalled) {
            stalled = true;
            if (!sender.Flush())
                return sent;
            if (!StallStream(
                    socket, options.stallSeconds, options.stallFill,
                    [&] { return sender.KeepAlive(stream, waveform); }, stop))
                return sent;
        }
        const uint8_t* held = preloaded.Find(heldIndex[chosen], stream.next);
        bool out = false;
        if (held != nullptr)
            out = sender.Send(std::span<const uint8_t, kFixedRecordSize>(held, kFixedRecordSize));
        else if (!options.recordBytes.empty())
            out = sender.SendOdd(
                BuildChannelRecordOfLength(options, *stream.channel, waveform, stream.next));
        else
            out = sender.Send(
                BuildChannelRecord(options, *stream.channel, waveform, stream.next).bytes);
        if (!out)
            return sent;
        ++sent;
        if (options.heartbeatEvery > 0 && sent % options.heartbeatEvery == 0 &&
            !sender.SendExtra(stream, waveform, ExtraRecord::kHeartbeat))
            return sent;
        ++stream.next;
        queue.pop();
        if (stream.next < stream.stop)
            queue.emplace(release(chosen), chosen);
        if (options.closeAfter > 0 && sent == options.closeAfter) {
            sender.Flush();
            return sent;
        }
    }
}

} // namespace kel::sim
