#include "acquire/channel_buffers.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <span>
#include <thread>

#include "acquire/status_texts.h"
#include "config/settings_keys.h"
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

// The location code handed to storage: empty when the channel has none.
std::string_view StoredLcode(std::string_view lcode) {
    return lcode == "??" ? std::string_view() : lcode;
}

void Say(Engine& engine, std::string_view text) {
    Report(&engine.view, text);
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
        Say(engine, FormatText("INFO: For %.2s.%s.%s FLASH_timeout set to %d sec!!!",
                               network.c_str(), station.c_str(), code.c_str(), capacitySeconds));
    }
    if (lag < kRealTimeLagSeconds && channel.flashTimeout == capacitySeconds) {
        channel.flashTimeout = channel.savedFlashTimeout;
        Say(engine,
            FormatText("INFO: For %.2s.%s.%s FLASH_timeout reset to %d sec!!!", network.c_str(),
                       station.c_str(), code.c_str(), channel.flashTimeout));
    }
    if (channel.flashTimeout * channel.sps > kBufferCapacity) {
        channel.flashTimeout = capacitySeconds;
        Say(engine, FormatText("INFO: For %.2s.%s.%s FLASH_timeout preset to %d sec!!!",
                               network.c_str(), station.c_str(), code.c_str(), capacitySeconds));
    }
}

// The job that writes the buffer of channel k of group g as it is now.
FlushJob JobOf(const ChannelRecord& channel, int g, int k) {
    FlushJob job;
    job.group = g;
    job.channel = k;
    job.bufStart = channel.bufStart;
    job.bufDuration = channel.bufDuration;
    job.bufCount = channel.bufCount;
    job.sps = channel.sps;
    job.calib = channel.calib;
    job.calper = channel.calper;
    job.startOffset = channel.startOffset;
    job.samples = channel.buffer;
    return job;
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
        Say(engine,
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

bool FlushChannel(Engine& engine, int g, int k) {
    ChannelRecord& channel = *engine.groups[g].channels[static_cast<size_t>(k)];
    FlushJob job = JobOf(channel, g, k);
    const bool stored = StoreBuffer(engine, job);
    // The write consumed the start offset.
    channel.startOffset = job.startOffset;
    if (!stored) {
        // Samples not stored are asked for again from here (data time, before the shift).
        channel.acceptedEnd = std::min(channel.acceptedEnd, channel.bufStart);
        return false;
    }
    std::fill(std::begin(channel.buffer), std::end(channel.buffer), 0.0f);
    return true;
}

bool StoreBuffer(Engine& engine, FlushJob& job) {
    GroupEntry& group = engine.groups[job.group];
    ChannelRecord& channel = *group.channels[static_cast<size_t>(job.channel)];
    DataStore& store = engine.store;
    const std::string lcode(StoredLcode(group.lcode));
    const ChannelIdentity identity{group.station, group.lcode, channel.code};
    // Samples not stored are asked for again from here (data time, before the shift).
    const double lostFrom = job.bufStart;

    std::lock_guard lock(engine.storageLock);
    // A buffer behind one whose commit failed is given up as well: the channel asks again
    // from the lost one, which its worker learns of at its next block.
    if (engine.commits->HasLost(channel))
        return false;
    if (!store.CheckConnection()) {
        // Flushes waiting for their commit would be dropped by the reconnect.
        engine.commits->CommitNow(engine);
        if (!store.Connect()) {
            Say(engine, FormatText("ERROR: Couldn't connect to DB! ODBC: %s",
                                   engine.connectionSummary.c_str()));
            return false;
        }
    }

    const float expected = static_cast<float>(job.sps * job.bufDuration * 4);
    const long actual = static_cast<long>(job.bufCount) * 4;
    long bytes = actual;
    if (expected - static_cast<float>(actual) > 1) {
        Say(engine, FormatText("ERROR: Buffer size for %-.2s.%-.5s.%-.5s.%-.2s(%.3f sps) NOT_EQ "
                               "%.3f sec (%ld b)!!!",
                               group.network.c_str(), group.station.c_str(), channel.code.c_str(),
                               group.lcode.c_str(), job.sps, job.bufDuration, actual));
        bytes = static_cast<long>(expected);
    }
    if (LogDebug())
        Say(engine,
            FormatText("Flash buffer: %-.2s.%-.5s.%-.5s.%-.2s(%.3f sps) %s %.3f sec (%ld b)",
                       group.network.c_str(), group.station.c_str(), channel.code.c_str(),
                       group.lcode.c_str(), job.sps, util_dttostr(job.bufStart, 0).c_str(),
                       job.bufDuration, bytes));
    if (bytes <= 0)
        return true;

    std::string path = channel.path;
    store.SetLoopMode(channel.isDiskLoop);
    job.bufStart += group.timeShift;
    store.SetMaxSize(group.diskLoopBytes);
    const std::string dataDir = engine.settings.GetDataDir();
    if (engine.Running())
        engine.view.RefreshFileCell(identity, FileCellText(path, dataDir, channel.isDiskLoop),
                                    FileCellMode::kWriting);

    BlockInfo info;
    info.station = group.station;
    info.channel = channel.code;
    info.locationCode = lcode;
    info.loopPath = path;
    info.beginTime = job.bufStart;
    info.endTime = job.bufStart + job.bufDuration;
    info.creator = "KEL_Harvo";
    info.sampleRate = job.sps;
    info.calib = job.calib;
    info.calper = job.calper;
    info.callerCommits = true;
    // Far behind the clock the rows a flush extends are updated once per commit.
    info.rowsWaitForCommit = info.endTime < static_cast<double>(engine.Now()) - kRealTimeLagSeconds;
    const std::span<const float> samples(job.samples, static_cast<size_t>(job.bufCount));
    StoreResult result;
    if (job.startOffset >= 0 && store.IsLoopMode()) {
        result = store.WriteBlockAt(samples, info, job.startOffset);
        job.startOffset = -1;
    } else {
        result = store.WriteBlock(samples, info);
    }
    if (!store.IsLoopMode())
        path = store.CurrentPath();

    const std::string lcodeText(StoredLcode(group.lcode));
    if (const std::string failure =
            FailureText(result, {group.station, channel.code, lcodeText, job.bufStart,
                                 job.bufDuration, path, engine.connectionSummary});
        !failure.empty()) {
        // The failed block rolled its transaction back: the flushes waiting in it are
        // asked for again as well.
        engine.commits->CommitNow(engine);
        Say(engine, failure);
        if (result == StoreResult::kNoConnection) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kReconnectPauseMs));
            if (!store.Connect())
                Say(engine, FormatText("ERROR: Couldn't connect to DB! ODBC: %s",
                                       engine.connectionSummary.c_str()));
        }
        if (engine.Running())
            engine.view.RefreshFileCell(identity, FileCellText(path, dataDir, channel.isDiskLoop),
                                        FileCellMode::kFailed);
        return false;
    }
    if (result == StoreResult::kRemovalFailed) {
        RemovalRecord removal;
        while (store.RemovalCount() > 0) {
            store.PopRemoval(std::span<char, sizeof(RemovalRecord)>(
                reinterpret_cast<char*>(&removal), sizeof removal));
            if (removal.result == 0) {
                removal.path[sizeof removal.path - 1] = 0;
                Say(engine, FormatText("ERROR: Couldn't delete file (%s)!", removal.path));
            }
        }
    }

    if (std::fabs(channel.writtenStart + channel.writtenDuration - job.bufStart) <=
        kSeamlessIntervals / job.sps) {
        channel.writtenDuration += job.bufDuration;
    } else {
        channel.writtenStart = job.bufStart;
        channel.writtenDuration = job.bufDuration;
    }
    // A written end ahead of the clock (a station clock fault) would make the next start
    // ask for data from the future.
    const double writtenEnd = channel.writtenStart + channel.writtenDuration;
    const bool lagging = writtenEnd < static_cast<double>(engine.Now()) - kRealTimeLagSeconds;
    DeferredCommits::Flush flush;
    flush.channel = &channel;
    flush.lostFrom = lostFrom;
    flush.station = group.station;
    flush.lcode = group.lcode;
    flush.code = channel.code;
    flush.cellText = FileCellText(path, dataDir, channel.isDiskLoop);
    if (Stored(result) &&
        writtenEnd <= static_cast<double>(engine.Now()) + kClockToleranceSeconds) {
        // An end that lies on a whole second may come out a few units of the last place
        // below it (sums of block times); truncating that would store the second before.
        const long resume = static_cast<long>(writtenEnd + kTimeRoundingSeconds);
        flush.resume = DeferredCommits::Flush::Resume{engine.settings.GetIniFile(),
                                                      GroupSection(group.groupNumber), channel.code,
                                                      FormatText("%ld", resume), lagging};
    }
    // The resume time and the written file cell follow once the rows are committed. A disk
    // loop's block commits at once: its rows are read and removed by the blocks after it,
    // which is proven safe against a kill only block by block.
    engine.commits->Add(engine, std::move(flush), lagging && !channel.isDiskLoop);
    if (channel.writtenDuration >= group.writtenResetMinutes * 60.0) {
        channel.writtenStart = 0;
        channel.writtenDuration = 0;
    }
    return true;
}

} // namespace kel
