#include "acquire/channel_buffers.h"

#include <algorithm>
#include <cmath>
#include <span>

#include "acquire/flush.h"
#include "acquire/status_texts.h"
#include "util/line_limiter.h"
#include "util/log.h"
#include "util/text.h"
#include "util/timefunc.h"

namespace kel {

namespace {

// The isi and xfer clients deliver integer samples.
bool IsIntegerKind(ServerKind kind) {
    return kind == ServerKind::kXfer || kind == ServerKind::kIsi;
}

// Whether a buffer at rate a and a block at rate b share one rate: a full buffer's samples
// at either rate then lie within half an interval of the same times.
bool SameRate(double a, double b) {
    return std::fabs(a - b) * kBufferCapacity < 0.5 * std::min(a, b);
}

// Adapts the FLASH timeout of a channel's state at sps, the rate of block, to the lag of
// block, the newest block.
void AdaptFlashTimeout(Engine& engine, ChannelState& state, const SampleBlock& block, double sps,
                       std::time_t now) {
    const long lag = static_cast<long>(static_cast<double>(now) - block.tbegin);
    const int capacitySeconds = static_cast<int>(kBufferCapacity / sps);
    const std::string network(FieldText(block.network));
    const std::string station(FieldText(block.station));
    const std::string code(FieldText(block.channel));
    if (lag > kBackfillLagSeconds && state.flashTimeout != capacitySeconds) {
        state.savedFlashTimeout = state.flashTimeout;
        state.flashTimeout = capacitySeconds;
        Report(&engine.view,
               FormatText("INFO: For %.2s.%s.%s FLASH_timeout set to %d sec!!!", network.c_str(),
                          station.c_str(), code.c_str(), capacitySeconds));
    }
    if (lag < kRealTimeLagSeconds && state.flashTimeout == capacitySeconds) {
        state.flashTimeout = state.savedFlashTimeout;
        Report(&engine.view,
               FormatText("INFO: For %.2s.%s.%s FLASH_timeout reset to %d sec!!!", network.c_str(),
                          station.c_str(), code.c_str(), state.flashTimeout));
    }
    if (state.flashTimeout * sps > kBufferCapacity) {
        state.flashTimeout = capacitySeconds;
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
    const GroupEntry& group = engine.groups[ref.group];
    ChannelState& state = (*engine.states)[ref];
    BufferState& buffer = state.buffer;
    // A time that is no number would turn the buffer's start, the next request and the
    // time a lost buffer is asked again from into NaN.
    if (!std::isfinite(block.tbegin) || !std::isfinite(block.tend)) {
        const std::string line =
            FormatText("ERROR: Bad block time %s.%s.%.2s, beg=%.2f end=%.2f, dropped",
                       std::string(FieldText(block.station)).c_str(),
                       std::string(FieldText(block.channel)).c_str(),
                       std::string(FieldText(block.lcode)).c_str(), block.tbegin, block.tend);
        if (ServerLineLimiter(group.server, group.port).Admit("ERROR: Bad block time", line))
            LogWrite(line);
        return BlockFate::kDropped;
    }
    state.lastBegin = block.tbegin;

    if (block.nsamples < 1 || block.nsamples > kBufferCapacity || !(block.interval > 0) ||
        !std::isfinite(block.interval)) {
        // A server that sends only such blocks would give a line per block.
        const std::string line =
            FormatText("ERROR: Bad block %s.%s.%.2s (%d cnt, interval %g) dropped",
                       FieldText(block.station).data(), FieldText(block.channel).data(),
                       FieldText(block.lcode).data(), block.nsamples, block.interval);
        if (ServerLineLimiter(group.server, group.port).Admit("ERROR: Bad block", line))
            LogWrite(line);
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
    if (state.acceptedEnd > 0) {
        const double before = std::ceil((state.acceptedEnd - block.tbegin) / block.interval - 0.5);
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

    buffer.calib = block.calib;
    buffer.calper = block.calper;
    const double sps = 1.0 / block.interval;
    AdaptFlashTimeout(engine, state, block, sps, now);

    // A buffer holds one rate: a block at another one ends it, though it follows in time,
    // and the buffer is written at its own rate.
    const bool seamless =
        (buffer.count == 0 || SameRate(buffer.sps, sps)) &&
        std::fabs(buffer.start + buffer.duration - tbegin) <= kSeamlessIntervals * block.interval;
    if (seamless && state.flashTimeout * sps > buffer.count + n &&
        buffer.count + n <= kBufferCapacity) {
        std::copy(samples.begin(), samples.end(), state.samples + buffer.count);
        buffer.count += n;
        buffer.duration += duration;
    } else {
        if (buffer.count > 0 && engine.writer->Runs()) {
            // A failure of the write reaches the worker later, as a lost buffer.
            if (!engine.writer->Submit(JobOf(engine, ref.group, ref.channel), engine.running))
                return BlockFate::kDropped; // stopping: the buffer stays unwritten
            state.startOffset = -1;
        } else if (buffer.count > 0 && !FlushChannel(engine, ref.group, ref.channel)) {
            // The server still holds the lost buffer and this block: a new session asks
            // for them again from the buffer's start.
            buffer.start = 0;
            buffer.duration = 0;
            buffer.count = 0;
            return BlockFate::kStoreFailed;
        }
        std::fill(std::begin(state.samples), std::end(state.samples), 0.0f);
        std::copy(samples.begin(), samples.end(), state.samples);
        buffer.duration = duration;
        buffer.count = n;
        buffer.start = tbegin;
    }
    buffer.sps = sps;
    // A block ahead of the clock (a station clock fault) is kept, but must not move the
    // next request into the future.
    const double end = tbegin + duration;
    if (end + group.timeShift <= static_cast<double>(now) + kClockToleranceSeconds)
        state.acceptedEnd = std::max(state.acceptedEnd, end);
    // A buffer that holds its FLASH length (with FLASH=0 every block) takes no later block:
    // it is written now rather than when the next block comes.
    if (buffer.count >= state.flashTimeout * sps && !WriteBufferNow(engine, ref))
        return BlockFate::kStoreFailed;
    return BlockFate::kBuffered;
}

bool WriteBufferNow(Engine& engine, ChannelRef ref) {
    ChannelState& state = (*engine.states)[ref];
    BufferState& buffer = state.buffer;
    if (buffer.count <= 0)
        return true;
    if (engine.writer->Runs()) {
        // A failure of the write reaches the worker later, as a lost buffer; a stop leaves
        // the buffer unwritten.
        if (!engine.writer->Submit(JobOf(engine, ref.group, ref.channel), engine.running))
            return true;
        state.startOffset = -1;
    } else if (!FlushChannel(engine, ref.group, ref.channel)) {
        buffer.start = 0;
        buffer.duration = 0;
        buffer.count = 0;
        return false;
    }
    // Empty, ending where the written samples end: the next block continues it.
    buffer.start += buffer.duration;
    buffer.duration = 0;
    buffer.count = 0;
    return true;
}

void ResetChannelBuffer(ChannelState& state) {
    state.buffer.start = 0;
    state.buffer.duration = 0;
    state.writtenStart = 0;
    state.writtenDuration = 0;
    state.buffer.count = 0;
    std::fill(std::begin(state.samples), std::end(state.samples), 0.0f);
}

} // namespace kel
