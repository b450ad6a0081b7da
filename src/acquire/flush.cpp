#include "acquire/flush.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <span>
#include <thread>

#include "acquire/status_texts.h"
#include "config/channel_index.h"
#include "config/settings_keys.h"
#include "util/log.h"
#include "util/text.h"
#include "util/timefunc.h"

namespace kel {

namespace {

// The location code handed to storage: empty when the channel has none ("??" or "--").
std::string_view StoredLcode(std::string_view lcode) {
    return MatchedLcode(lcode) == "??" ? std::string_view() : lcode;
}

// Whether the store is connected, connecting it again when it is not (after committing
// what waits, which the reconnect would drop).
bool Connected(Engine& engine) REQUIRES(engine.storageLock) {
    DataStore& store = engine.store;
    if (store.CheckConnection())
        return true;
    engine.commits->CommitNow(engine.storageLock);
    if (store.Connect())
        return true;
    Report(&engine.view,
           FormatText("ERROR: Couldn't connect to DB! ODBC: %s", engine.connectionSummary.c_str()));
    return false;
}

// Returns the bytes to write for buffer of channel: its samples, or what its duration
// asks for when the samples fall short (reported).
long BytesToWrite(Engine& engine, const GroupEntry& group, const ChannelRecord& channel,
                  const BufferState& buffer) {
    const float expected = static_cast<float>(buffer.sps * buffer.duration * 4);
    const long actual = static_cast<long>(buffer.count) * 4;
    long bytes = actual;
    if (expected - static_cast<float>(actual) > 1) {
        Report(&engine.view,
               FormatText("ERROR: Buffer size for %-.2s.%-.5s.%-.5s.%-.2s(%.3f sps) NOT_EQ "
                          "%.3f sec (%ld b)!!!",
                          group.network.c_str(), group.station.c_str(), channel.code.c_str(),
                          group.lcode.c_str(), buffer.sps, buffer.duration, actual));
        bytes = static_cast<long>(expected);
    }
    if (LogDebug())
        Report(&engine.view,
               FormatText("Flash buffer: %-.2s.%-.5s.%-.5s.%-.2s(%.3f sps) %s %.3f sec (%ld b)",
                          group.network.c_str(), group.station.c_str(), channel.code.c_str(),
                          group.lcode.c_str(), buffer.sps, util_dttostr(buffer.start, 0).c_str(),
                          buffer.duration, bytes));
    return bytes;
}

// After a failed write: settles the flushes waiting in the transaction the block rolled
// back (they are asked for again as well), reports failure, reconnects after a lost
// connection and marks the file cell failed.
void ReportFailedWrite(Engine& engine, StoreResult result, const std::string& failure,
                       const ChannelIdentity& identity, const std::string& cellText)
    REQUIRES(engine.storageLock) {
    engine.commits->CommitNow(engine.storageLock);
    Report(&engine.view, failure);
    if (result == StoreResult::kNoConnection) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kReconnectPauseMs));
        if (!engine.store.Connect())
            Report(&engine.view, FormatText("ERROR: Couldn't connect to DB! ODBC: %s",
                                            engine.connectionSummary.c_str()));
    }
    if (engine.Running())
        engine.view.RefreshFileCell(identity, cellText, FileCellMode::kFailed);
}

// Reports every file a disk loop's write could not delete.
void ReportFailedRemovals(Engine& engine) REQUIRES(engine.storageLock) {
    DataStore& store = engine.store;
    RemovalRecord removal;
    while (store.RemovalCount() > 0) {
        store.PopRemoval(std::span<char, sizeof(RemovalRecord)>(reinterpret_cast<char*>(&removal),
                                                                sizeof removal));
        if (removal.result == 0) {
            removal.path[sizeof removal.path - 1] = 0;
            Report(&engine.view, FormatText("ERROR: Couldn't delete file (%s)!", removal.path));
        }
    }
}

// After a written buffer (from storedStart on): extends the channel's written interval and
// hands the flush to the commits, with the resume time when the samples are stored and
// their end is not beyond the clock.
void HandToCommits(Engine& engine, const GroupEntry& group, const ChannelRecord& channel,
                   ChannelState& state, const BufferState& buffer, double storedStart, bool stored,
                   const std::string& cellText) REQUIRES(engine.storageLock) {
    if (std::fabs(state.writtenStart + state.writtenDuration - storedStart) <=
        kSeamlessIntervals / buffer.sps) {
        state.writtenDuration += buffer.duration;
    } else {
        state.writtenStart = storedStart;
        state.writtenDuration = buffer.duration;
    }
    // A written end ahead of the clock (a station clock fault) would make the next start
    // ask for data from the future.
    const double writtenEnd = state.writtenStart + state.writtenDuration;
    const bool lagging = writtenEnd < static_cast<double>(engine.Now()) - kRealTimeLagSeconds;
    DeferredCommits::Flush flush;
    flush.channel = &state;
    // Samples not stored are asked for again from here (data time, before the shift).
    flush.lostFrom = buffer.start;
    flush.station = group.station;
    flush.lcode = group.lcode;
    flush.code = channel.code;
    flush.cellText = cellText;
    if (stored && writtenEnd <= static_cast<double>(engine.Now()) + kClockToleranceSeconds) {
        // An end that lies on a whole second may come out a few units of the last place
        // below it (sums of block times); truncating that would store the second before.
        const long resume = static_cast<long>(writtenEnd + kTimeRoundingSeconds);
        flush.resume = DeferredCommits::Flush::Resume{engine.settings.GetIniFile(),
                                                      GroupSection(group.groupNumber), channel.code,
                                                      FormatText("%ld", resume)};
    }
    // The resume time and the written file cell follow once the rows are committed.
    const CommitWhen when = channel.isDiskLoop ? CommitWhen::kAtOnce
                            : lagging          ? CommitWhen::kBehindTheClock
                                               : CommitWhen::kNearRealTime;
    engine.commits->Add(std::move(flush), when, engine.storageLock);
    if (state.writtenDuration >= group.writtenResetMinutes * 60.0) {
        state.writtenStart = 0;
        state.writtenDuration = 0;
    }
}

} // namespace

FlushJob JobOf(const Engine& engine, int g, int k) {
    const ChannelState& state = engine.states->At(g, k);
    FlushJob job;
    job.group = g;
    job.channel = k;
    job.buffer = state.buffer;
    job.startOffset = state.startOffset;
    job.samples = state.samples.data();
    return job;
}

bool FlushChannel(Engine& engine, int g, int k) {
    ChannelState& state = engine.states->At(g, k);
    FlushJob job = JobOf(engine, g, k);
    const bool stored = StoreBuffer(engine, job);
    // The write consumed the start offset.
    state.startOffset = job.startOffset;
    if (!stored) {
        // Samples not stored are asked for again from here (data time, before the shift).
        state.acceptedEnd = std::min(state.acceptedEnd, state.buffer.start);
        return false;
    }
    return true;
}

void WriteQueuedJob(Engine& engine, FlushJob& job) {
    // Its worker learns of it at its next block and asks again from the buffer's start;
    // the channel's later buffers are given up as well.
    if (!StoreBuffer(engine, job))
        engine.commits->MarkLost(engine.states->At(job.group, job.channel), job.buffer.start);
}

bool StoreBuffer(Engine& engine, FlushJob& job) {
    GroupEntry& group = engine.groups[job.group];
    const ChannelRecord& channel = *group.channels[static_cast<size_t>(job.channel)];
    ChannelState& state = engine.states->At(job.group, job.channel);
    const BufferState& buffer = job.buffer;
    DataStore& store = engine.store;
    const std::string lcode(StoredLcode(group.lcode));
    const ChannelIdentity identity{group.station, group.lcode, channel.code};

    const MutexLock lock(engine.storageLock);
    // A buffer behind one whose commit failed is given up as well: the channel asks again
    // from the lost one, which its worker learns of at its next block.
    if (engine.commits->HasLost(state))
        return false;
    if (!Connected(engine)) {
        state.failedWrites.fetch_add(1);
        return false;
    }
    if (BytesToWrite(engine, group, channel, buffer) <= 0)
        return true;

    std::string path = channel.path;
    store.SetLoopMode(channel.isDiskLoop);
    // The buffer's start as stored: after the group's time shift.
    const double storedStart = buffer.start + group.timeShift;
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
    info.beginTime = storedStart;
    info.endTime = storedStart + buffer.duration;
    info.creator = "KEL_Harvo";
    info.sampleRate = buffer.sps;
    info.calib = buffer.calib;
    info.calper = buffer.calper;
    info.callerCommits = true;
    // The segment rows a flush extends are updated once per commit, and the store keeps
    // them for the next flush. A disk loop commits each block at once.
    info.rowsWaitForCommit = !channel.isDiskLoop ||
                             info.endTime < static_cast<double>(engine.Now()) - kRealTimeLagSeconds;
    const std::span<const float> samples(job.samples, static_cast<size_t>(buffer.count));
    StoreResult result;
    if (job.startOffset >= 0 && store.IsLoopMode()) {
        result = store.WriteBlockAt(samples, info, job.startOffset);
        job.startOffset = -1;
    } else {
        result = store.WriteBlock(samples, info);
    }
    if (!store.IsLoopMode())
        path = store.CurrentPath();

    const std::string cellText = FileCellText(path, dataDir, channel.isDiskLoop);
    if (const std::string failure =
            FailureText(result, {group.station, channel.code, lcode, storedStart, buffer.duration,
                                 path, engine.connectionSummary, store.FileError()});
        !failure.empty()) {
        ReportFailedWrite(engine, result, failure, identity, cellText);
        state.failedWrites.fetch_add(1);
        return false;
    }
    if (result == StoreResult::kRemovalFailed)
        ReportFailedRemovals(engine);
    HandToCommits(engine, group, channel, state, buffer, storedStart, Stored(result), cellText);
    return true;
}

} // namespace kel
