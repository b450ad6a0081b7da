#include "sim/record_stream.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "sim/channel_records.h"
#include "sim/client_socket.h"

namespace kel::sim {

namespace {

double WallNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::chrono::steady_clock::time_point SteadyAt(double wallTime) {
    const double wait = std::max(0.0, wallTime - WallNow());
    return std::chrono::steady_clock::now() +
           std::chrono::duration_cast<std::chrono::steady_clock::duration>(
               std::chrono::duration<double>(wait));
}

class Sender {
public:
    Sender(int socket, const SimOptions& options, const std::atomic<bool>& stop)
        : socket_(socket), options_(options), stop_(stop) {}

    bool Send(const test::MseedRecord& record) {
        if (options_.protocol == SimProtocol::kLiss)
            return SendBytes(socket_, record.bytes, stop_);
        const auto packet = test::SeedLinkPacket(record.bytes, ++sequence_);
        return SendBytes(socket_, packet, stop_);
    }

    bool SendExtra(const ChannelStream& stream, ExtraRecord kind) {
        return Send(BuildExtraRecord(options_, *stream.channel, stream.next, kind));
    }

private:
    int socket_;
    const SimOptions& options_;
    const std::atomic<bool>& stop_;
    int sequence_ = 0;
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

    Sender sender(socket, options, stop);
    int64_t sent = 0;
    for (;;) {
        size_t chosen = streams.size();
        for (size_t i = 0; i < streams.size(); ++i) {
            if (streams[i].next < streams[i].stop &&
                (chosen == streams.size() || release(i) < release(chosen)))
                chosen = i;
        }
        if (chosen == streams.size()) {
            // Everything up to --end is out: stay connected and silent.
            while (WaitUntil(socket, std::chrono::steady_clock::now() + std::chrono::seconds(1),
                             stop)) {
            }
            return sent;
        }
        if (!WaitUntil(socket, SteadyAt(release(chosen)), stop))
            return sent;

        ChannelStream& stream = streams[chosen];
        const int64_t number = sent + 1;
        if (number == options.corruptAt && !sender.SendExtra(stream, ExtraRecord::kCorrupt))
            return sent;
        if (number == options.foreignAt && !sender.SendExtra(stream, ExtraRecord::kForeign))
            return sent;
        if (number == options.futureAt && !sender.SendExtra(stream, ExtraRecord::kFuture))
            return sent;
        if (!sender.Send(BuildChannelRecord(options, *stream.channel, stream.next)))
            return sent;
        ++sent;
        if (options.heartbeatEvery > 0 && sent % options.heartbeatEvery == 0 &&
            !sender.SendExtra(stream, ExtraRecord::kHeartbeat))
            return sent;
        ++stream.next;
        if (options.closeAfter > 0 && sent == options.closeAfter)
            return sent;
        if (options.stallAfter > 0 && sent == options.stallAfter) {
            const auto resume = std::chrono::steady_clock::now() +
                                std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                    std::chrono::duration<double>(options.stallSeconds));
            if (!WaitUntil(socket, resume, stop))
                return sent;
        }
    }
}

} // namespace kel::sim
