#include "acquire/channel_buffers.h"

#include <algorithm>
#include <cmath>
#include <span>

#include "acquire/flush.h"
#include "acquire/status_texts.h"
#include "util/log.h"
#include "util/text.h"
#include "util/timefunc.h"

namespace kel {

namespace {

// The isi and xfer clients deliver integer samples.
bool IsIntegerKind(ServerKind kind) {
    return kind == ServerKind::kXfer || kind == ServerKind::kIsi;
}

void AdaptFlashTimeout(Engine& engine, ChannelRecord& channel, const SampleBlock& block,
                       std::time_t now) {
    const long lag = static_cast<long>(static_cast<double>(now) - block.tbegin);
    const int capacitySeconds = static_cast<int>(kBufferCapacity / channel.sps);
    const std::string network(FieldText(block.network));
    const std::string station(FieldText(block.station));
    const std::string code(FieldText(block.channel));
    if (lag > kBackfillLagSeconds && channel.flashTimeout != capacitySeconds) {
        channel.savedFlashTimeout = channel.flashTimeout;
        channel.flashTimeout = capacitySeconds;
        Report(&engine.view,
               FormatText("INFO: For %.2s.%s.%s FLASH_timeout set to %d sec!!!", network.c_str(),
                          station.c_str(), code.c_str(), capacitySeconds));
    }
    if (lag < kRealTimeLagSeconds && channel.flashTimeout == capacitySeconds) {
        channel.flashTimeout = channel.savedFlashTimeout;
        Report(&engine.view,
               FormatText("INFO: For %.2s.%s.%s FLASH_timeout reset to %d sec!!!", network.c_str(),
                          station.c_str(), code.c_str(), channel.flashTimeout));
    }
    if (channel.flashTimeout * channel.sps > kBufferCapacity) {
        channel.flashTimeout = capacitySeconds;
        Report(&engine.view,
               FormatText("INFO: For %.2s.%s.%s FLASH_timeout preset to %d sec!!!", network.c_str(),
                          station.c_str(), code.c_str(), capacitySeconds));
    }
}

} // namespace

BlockFate AcceptBlock(Engine& engine, const ChannelIndex& channels, const SampleBlock& block) {
    const ChannelRef ref =
        channels.Find(FieldText(block.station), FieldText(block.lcode), FieldText(block.channel));
    if (!ref.found())
        return BlockFate::kDropped;
    GroupEntry& group = engine.groups[ref.group];
    ChannelRecord& channel = engine.groups.Channel(ref);
    channel.lastBegin = block.tbegin;

    if (block.nsamples < 1 || block.nsamples > kBufferCapacity || !(block.interval > 0) ||
        !std::isfinite(block.interval)) {
        LogWriteF("ERROR: Bad block %s.%s.%.2s (%d cnt, interval %g) dropped",
                  FieldText(block.station).data(), FieldText(block.channel).data(),
                  FieldText(block.lcode).data(), block.nsamples, block.interval);
        return BlockFate::kDropped;
    }
    const std::time_t now = engine.Now();
    if (block.tbegin + group.timeShift > static_cast<double>(now) + kFutureLimitSeconds) {
        Report(&engine.view,
               FormatText("ERROR: DATA IN FUTURE %s.%s.%.2s, beg=%.2f end=%.2f !!!",
                          std::string(FieldText(block.station)).c_str(),
                          std::string(FieldText(block.channel)).c_str(),
                          std::string(FieldText(block.lcode)).c_str(), block.tbegin, block.tend));
        return BlockFate::kDropped;
    }

    // Samples before acceptedEnd were taken already (a resent record): only the rest counts.
    int skip = 0;
    if (channel.acceptedEnd > 0) {
        const double before =
            std::ceil((channel.acceptedEnd - block.tbegin) / block.interval - 0.5);
        if (before >= block.nsamples)
            return BlockFate::kDropped;
        skip = before > 0 ? static_cast<int>(before) : 0;
    }
    const int n = block.nsamples - skip;
    const double tbegin = block.tbegin + skip * block.interval;
    const double duration = block.interval * n;

    // Integer clients convert once, into the staging area of this worker's own block.
    std::span<const float> samples(block.floatSamples + skip, static_cast<size_t>(n));
    float converted[kBufferCapacity];
    if (IsIntegerKind(block.kind)) {
        if (block.intSamples == nullptr)
            return BlockFate::kDropped;
        for (int i = 0; i < n; ++i)
            converted[i] = static_cast<float>(block.intSamples[skip + i]);
        samples = std::span<const float>(converted, static_cast<size_t>(n));
    }

    channel.calib = block.calib;
    channel.calper = block.calper;
    channel.sps = 1.0 / block.interval;
    AdaptFlashTimeout(engine, channel, block, now);

    const bool seamless = std::fabs(channel.bufStart + channel.bufDuration - tbegin) <=
                          kSeamlessIntervals * block.interval;
    if (seamless && channel.flashTimeout * channel.sps > channel.bufCount + n &&
        channel.bufCount + n <= kBufferCapacity) {
        std::copy(samples.begin(), samples.end(), channel.buffer + channel.bufCount);
        channel.bufCount += n;
        channel.bufDuration += duration;
    } else {
        if (channel.bufCount > 0 && engine.writer->Runs()) {
            // A failure of the write reaches the worker later, as a lost buffer.
            if (!engine.writer->Submit(engine, JobOf(channel, ref.group, ref.channel)))
                return BlockFate::kDropped; // stopping: the buffer stays unwritten
            channel.startOffset = -1;
        } else if (channel.bufCount > 0 && !FlushChannel(engine, ref.group, ref.channel)) {
            // The server still holds the lost buffer and this block: a new session asks
            // for them again from the buffer's start.
            channel.bufStart = 0;
            channel.bufDuration = 0;
            channel.bufCount = 0;
            return BlockFate::kStoreFailed;
        }
        std::fill(std::begin(channel.buffer), std::end(channel.buffer), 0.0f);
        std::copy(samples.begin(), samples.end(), channel.buffer);
        channel.bufDuration = duration;
        channel.bufCount = n;
        channel.bufStart = tbegin;
    }
    // A block ahead of the clock (a station clock fault) is kept, but must not move the
    // next request or the resume time into the future.
    const double end = tbegin + duration;
    if (end + group.timeShift <= static_cast<double>(now) + kClockToleranceSeconds)
        channel.acceptedEnd = std::max(channel.acceptedEnd, end);
    return BlockFate::kBuffered;
}

void ResetChannelBuffer(ChannelRecord& channel) {
    channel.bufStart = 0;
    channel.bufDuration = 0;
    channel.writtenStart = 0;
    channel.writtenDuration = 0;
    channel.bufCount = 0;
    std::fill(std::begin(channel.buffer), std::end(channel.buffer), 0.0f);
}

} // namespace kel
