#include "sim/record_stream.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <span>

#include "sim/channel_records.h"
#include "sim/client_socket.h"

namespace kel::sim {

namespace {

// Records wait in a buffer until it is full or the stream pauses, so that a backfill
// costs one send per many records.
class Sender {
public:
    Sender(int socket, const SimOptions& options, const std::atomic<bool>& stop)
        : socket_(socket), options_(options), stop_(stop) {
        pending_.reserve(kBufferBytes);
    }

    bool Send(const mseed_build::MseedRecord& record) {
        if (options_.protocol == SimProtocol::kLiss) {
            pending_.insert(pending_.end(), record.bytes.begin(), record.bytes.end());
        } else {
            const auto packet = mseed_build::SeedLinkPacket(record.bytes, ++sequence_);
            pending_.insert(pending_.end(), packet.begin(), packet.end());
        }
        return pending_.size() + kSeedLinkPacketSize <= kBufferBytes || Flush();
    }

    bool SendExtra(const ChannelStream& stream, WaveformStream& waveform, ExtraRecord kind) {
        return Send(BuildExtraRecord(options_, *stream.channel, waveform, stream.next, kind));
    }

    // Sends record of any length, as one packet (SeedLink) or bare (LISS), of which only
    // the first keep bytes go out.
    bool SendOdd(std::span<const uint8_t> record, size_t keep = SIZE_MAX) {
        std::vector<uint8_t> packet;
        if (options_.protocol == SimProtocol::kSeedLink) {
            char head[9];
            std::snprintf(head, sizeof head, "SL%06X",
                          static_cast<unsigned>(++sequence_) & 0xFFFFFF);
            packet.assign(head, head + 8);
        }
        packet.insert(packet.end(), record.begin(), record.end());
        packet.resize(std::min(keep, packet.size()));
        pending_.insert(pending_.end(), packet.begin(), packet.end());
        return pending_.size() + kSeedLinkPacketSize <= kBufferBytes || Flush();
    }

    // Sends what is buffered. Returns false when the client is gone or stop was set.
    bool Flush() {
        const bool sent = SendBytes(socket_, pending_, stop_);
        pending_.clear();
        return sent;
    }

private:
    static constexpr size_t kBufferBytes = 64 * 1024;

    int socket_;
    const SimOptions& options_;
    const std::atomic<bool>& stop_;
    int sequence_ = 0;
    std::vector<uint8_t> pending_;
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
                    const std::atomic<bool>& stop) {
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
    // When the next record of each stream is due, kept up to date as streams advance.
    std::vector<double> due(streams.size());
    for (size_t i = 0; i < streams.size(); ++i)
        due[i] = release(i);

    std::vector<WaveformStream> waveforms;
    waveforms.reserve(streams.size());
    for (const ChannelStream& stream : streams)
        waveforms.emplace_back(options.seed, stream.channel->station, stream.channel->channel);

    Sender sender(socket, options, stop);
    int64_t sent = 0;
    bool stalled = false;
    for (;;) {
        size_t chosen = streams.size();
        for (size_t i = 0; i < streams.size(); ++i) {
            if (streams[i].next < streams[i].stop &&
                (chosen == streams.size() || due[i] < due[chosen]))
                chosen = i;
        }
        if (chosen == streams.size()) {
            // Everything up to --end is out: stay connected and silent.
            if (!sender.Flush())
                return sent;
            while (WaitUntil(socket, std::chrono::steady_clock::now() + std::chrono::seconds(1),
                             stop)) {
            }
            return sent;
        }
        if (due[chosen] > WallNow() && !sender.Flush())
            return sent;
        if (!WaitUntil(socket, SteadyAt(due[chosen]), stop))
            return sent;

        ChannelStream& stream = streams[chosen];
        WaveformStream& waveform = waveforms[chosen];
        const int64_t number = sent + 1;
        if (number == options.corruptAt &&
            !sender.SendExtra(stream, waveform, ExtraRecord::kCorrupt))
            return sent;
        if (number == options.foreignAt &&
            !sender.SendExtra(stream, waveform, ExtraRecord::kForeign))
            return sent;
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
            if (!WaitSeconds(socket, options.stallSeconds, stop))
                return sent;
        }
        if (!sender.Send(BuildChannelRecord(options, *stream.channel, waveform, stream.next)))
            return sent;
        ++sent;
        if (options.heartbeatEvery > 0 && sent % options.heartbeatEvery == 0 &&
            !sender.SendExtra(stream, waveform, ExtraRecord::kHeartbeat))
            return sent;
        ++stream.next;
        due[chosen] = release(chosen);
        if (options.closeAfter > 0 && sent == options.closeAfter) {
            sender.Flush();
            return sent;
        }
    }
}

} // namespace kel::sim
