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

// The samples of a block that count for its channel, from its first new one on.
struct Run {
    double tbegin = 0;
    double interval = 0;
    double calib = 0;
    double calper = 0;
    std::span<const float> samples;
};

Run HeldRun(const HeldBlock& held) {
    return Run{held.tbegin, held.interval, held.calib, held.calper, held.samples};
}

// Returns the data time after the held block's last sample.
double HeldEnd(const HeldBlock& held) {
    return held.tbegin + held.interval * static_cast<double>(held.samples.size());
}

// Whether run starts where the held block ends.
bool Continues(const Run& run, const HeldBlock& held) {
    return std::fabs(run.tbegin - HeldEnd(held)) <= kSeamlessIntervals * run.interval;
}

// The data time of the channel's next expected sample: the end of its buffer, or where
// its samples are taken up to; 0 when nothing is known yet.
double ExpectedNext(const ChannelState& state) {
    if (state.buffer.count > 0)
        return state.buffer.start + state.buffer.duration;
    return state.acceptedEnd;
}

// Logs the held block of a channel (named as block names it) that is not stored.
void ReportSetAside(const GroupEntry& group, const SampleBlock& block, const HeldBlock& held) {
    const std::string line =
        FormatText("WARNING: Block out of sequence %s.%s.%.2s, beg=%.2f end=%.2f, not stored",
                   std::string(FieldText(block.station)).c_str(),
                   std::string(FieldText(block.channel)).c_str(),
                   std::string(FieldText(block.lcode)).c_str(), held.tbegin, HeldEnd(held));
    if (ServerLineLimiter(group.server, group.port).Admit("WARNING: Block out of sequence", line))
        LogWrite(line);
}

// Integers up to this magnitude are exact as 32-bit floats, the type of the data files.
constexpr double kExactFloatLimit = 16777216;

// Logs, once per channel, that a block of it has a sample a 32-bit float does not hold
// exactly, naming the largest; integers holds the block's samples when the client
// delivers integers, else samples does.
void TellInexactSamples(ChannelState& state, const SampleBlock& block,
                        std::span<const int32_t> integers, std::span<const float> samples) {
    if (state.toldInexactSamples)
        return;
    double largest = 0;
    for (const int32_t x : integers)
        if (std::fabs(static_cast<double>(x)) > std::fabs(largest))
            largest = x;
    for (const float x : samples)
        if (std::fabs(x) > std::fabs(largest))
            largest = x;
    if (!(std::fabs(largest) > kExactFloatLimit))
        return;
    state.toldInexactSamples = true;
    LogWriteF("WARNING: %s.%s.%.2s has samples beyond 2^24 (largest %.0f): stored as 32-bit "
              "floats, they lose their last digits",
              std::string(FieldText(block.station)).c_str(),
              std::string(FieldText(block.channel)).c_str(),
              std::string(FieldText(block.lcode)).c_str(), largest);
}

// Puts runs of one channel into its buffer; block names the channel and carries the
// times the FLASH adaptation reads.
struct Taker {
    Engine& engine;
    ChannelRef ref;
    const GroupEntry& group;
    ChannelState& state;
    const SampleBlock& block;
    std::time_t now;

    // Writes the buffer (or hands it to the store writer) and empties it. Returns
    // kStoreFailed when the write failed (buffer and acceptedEnd set for asking again),
    // kDropped when stopping left the buffer unwritten, else kBuffered.
    BlockFate FlushBuffer() const {
        BufferState& buffer = state.buffer;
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
        buffer.start = 0;
        buffer.duration = 0;
        buffer.count = 0;
        return BlockFate::kBuffered;
    }

    // Appends run to the buffer, or writes the buffer and starts it anew with run when run
    // does not continue it or fit; moves acceptedEnd to run's end unless that lies ahead
    // of the clock. Returns what FlushBuffer returns when that fails, else kBuffered.
    BlockFate Append(const Run& run) const {
        BufferState& buffer = state.buffer;
        const int n = static_cast<int>(run.samples.size());
        const double duration = run.interval * n;
        buffer.calib = run.calib;
        buffer.calper = run.calper;
        const double sps = 1.0 / run.interval;
        AdaptFlashTimeout(engine, state, block, sps, now);

        // A buffer holds one rate: a block at another one ends it, though it follows in
        // time, and the buffer is written at its own rate.
        const bool seamless = (buffer.count == 0 || SameRate(buffer.sps, sps)) &&
                              std::fabs(buffer.start + buffer.duration - run.tbegin) <=
                                  kSeamlessIntervals * run.interval;
        if (seamless && state.flashTimeout * sps > buffer.count + n &&
            buffer.count + n <= kBufferCapacity) {
            std::copy(run.samples.begin(), run.samples.end(),
                      state.samples.Append(buffer.count, n, state.flashTimeout * sps));
            buffer.count += n;
            buffer.duration += duration;
        } else {
            const BlockFate flushed = FlushBuffer();
            if (flushed != BlockFate::kBuffered)
                return flushed;
            std::copy(run.samples.begin(), run.samples.end(),
                      state.samples.Restart(n, state.flashTimeout * sps));
            buffer.duration = duration;
            buffer.count = n;
            buffer.start = run.tbegin;
        }
        buffer.sps = sps;
        // A block ahead of the clock (a station clock fault) is kept, but must not move the
        // next request into the future.
        const double end = run.tbegin + duration;
        if (end + group.timeShift <= static_cast<double>(now) + kClockToleranceSeconds)
            state.acceptedEnd = std::max(state.acceptedEnd, end);
        // A buffer that holds its FLASH length (with FLASH=0 every block) takes no later
        // block: it is written now rather than when the next block comes.
        if (buffer.count >= state.flashTimeout * sps && !WriteBufferNow(engine, ref))
            return BlockFate::kStoreFailed;
        return BlockFate::kBuffered;
    }
};

} // namespace

BlockFate AcceptBlock(Engine& engine, const ChannelIndex& channels, const SampleBlock& block) {
    const ChannelRef ref =
        channels.Find(FieldText(block.station), FieldText(block.lcode), FieldText(block.channel));
    if (!ref.found())
        return BlockFate::kDropped;
    const GroupEntry& group = engine.groups[ref.group];
    ChannelState& state = (*engine.states)[ref];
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

    // Integer clients convert once, into the staging area of this worker's own block.
    std::span<const float> samples(block.floatSamples + skip, static_cast<size_t>(n));
    float converted[kBufferCapacity];
    if (IsIntegerKind(block.kind)) {
        if (block.intSamples == nullptr)
            return BlockFate::kDropped;
        for (int i = 0; i < n; ++i)
            converted[i] = static_cast<float>(block.intSamples[skip + i]);
        samples = std::span<const float>(converted, static_cast<size_t>(n));
        TellInexactSamples(
            state, block, std::span<const int32_t>(block.intSamples + skip, static_cast<size_t>(n)),
            {});
    } else {
        TellInexactSamples(state, block, {}, samples);
    }
    const Run run{block.tbegin + skip * block.interval, block.interval, block.calib, block.calper,
                  samples};
    const Taker take{engine, ref, group, state, block, now};

    HeldBlock& held = state.held;
    const double expected = ExpectedNext(state);
    if (expected > 0 && run.tbegin - expected > kSeamlessIntervals * run.interval) {
        if (!held.samples.empty()) {
            const bool continuesHeld = Continues(run, held);
            // After the held block, in order, and that block was not ahead of the clock:
            // a short run of data between two gaps, which a flapping link gives.
            const bool afterHeld = run.tbegin > HeldEnd(held) && !held.arrivedAhead;
            if (continuesHeld || afterHeld) {
                const BlockFate heldFate = take.Append(HeldRun(held));
                held.samples.clear();
                if (heldFate == BlockFate::kStoreFailed)
                    return heldFate;
                if (continuesHeld)
                    return take.Append(run);
            } else {
                ReportSetAside(group, block, held);
                held.samples.clear();
            }
        }
        // A gap: genuine, or a record out of place. What came before is written, and the
        // block waits for the one that tells which.
        if (take.FlushBuffer() == BlockFate::kStoreFailed)
            return BlockFate::kStoreFailed;
        held.tbegin = run.tbegin;
        held.interval = run.interval;
        held.calib = run.calib;
        held.calper = run.calper;
        held.samples.assign(run.samples.begin(), run.samples.end());
        held.arrivedAhead = HeldEnd(held) + group.timeShift > static_cast<double>(now);
        return BlockFate::kHeld;
    }
    const BlockFate fate = take.Append(run);
    if (fate == BlockFate::kStoreFailed || held.samples.empty())
        return fate;
    // The stream passed the held block's start: its time has the stream's own samples, and
    // the held block was out of place. (A stream that only reaches it leaves it waiting for
    // the next block, which either continues it or has the stream's samples of its time.)
    if (ExpectedNext(state) > held.tbegin + kSeamlessIntervals * held.interval) {
        ReportSetAside(group, block, held);
        held.samples.clear();
    }
    return fate;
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
    state.held.samples.clear();
    state.buffer.start = 0;
    state.buffer.duration = 0;
    state.writtenStart = 0;
    state.writtenDuration = 0;
    state.buffer.count = 0;
}

} // namespace kel
