#include "acquire/session.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "acquire/channel_buffers.h"
#include "acquire/client_factory.h"
#include "acquire/data_timeout_watch.h"
#include "acquire/flush.h"
#include "acquire/status_texts.h"
#include "platform/net.h"
#include "util/log.h"
#include "util/text.h"
#include "util/timefunc.h"

namespace kel {

namespace {

// "%s (%s:%d:%d)" of host, type, port and data timeout.
std::string ServerText(const ServerRecord& s) {
    return FormatText("%s (%s:%d:%d)", s.host, s.srvType, s.port, s.timeout.load());
}

// Points the request windows of channel code of station and lcode at the time from which
// the channel still needs data (its acceptedEnd), so that the next session resumes there.
void AimRequestWindows(ServerRecord& s, std::string_view station, std::string_view lcode,
                       std::string_view code, double next) {
    for (int i = 0; i < s.stationCount && i < kMaxStationSlots; ++i) {
        StationSlot& slot = s.stations[i];
        if (!EqualsIgnoreCase(FieldText(slot.station), station) ||
            !EqualsIgnoreCase(FieldText(slot.lcode), lcode))
            continue;
        for (int c = 0; c < slot.channelCount && c < kMaxChannelSlots; ++c) {
            if (EqualsIgnoreCase(FieldText(slot.channels[c].code), code)) {
                slot.channels[c].start = next;
                slot.channels[c].end = -1;
            }
        }
    }
}

// At the end of a session: every channel of the server asks from its acceptedEnd, where
// its data stopped (a request is made only when a session begins).
void AimAllRequestWindows(Engine& engine, RegisteredServer& server) {
    for (const int g : server.slotGroups) {
        const GroupEntry& group = engine.groups[g];
        for (size_t k = 0; k < group.channels.size(); ++k) {
            const double acceptedEnd = engine.states->At(g, static_cast<int>(k)).acceptedEnd;
            if (acceptedEnd > 0)
                AimRequestWindows(server.record, group.station, group.lcode,
                                  group.channels[k]->code, acceptedEnd);
        }
    }
}

using SteadyClock = std::chrono::steady_clock;

// The wait before a channel whose own write failed is asked for again, doubling with each
// failure in a row up to the last; a channel that lost a buffer only with a commit it
// shared with another waits the first.
inline constexpr std::chrono::seconds kFirstRetry{2};
inline constexpr std::chrono::seconds kLastRetry{128};

std::chrono::seconds RetryDelay(int streak) {
    std::chrono::seconds delay = kFirstRetry;
    for (int i = 1; i < streak && delay < kLastRetry; ++i)
        delay *= 2;
    return std::min(delay, kLastRetry);
}

// Holds channel k of group g, whose data from acceptedEnd on were not stored, out of the
// session until its retry is due (see ChannelState::held), and says so.
void HoldChannel(Engine& engine, int g, int k, SteadyClock::time_point now) {
    ChannelState& state = engine.states->At(g, k);
    const uint32_t failed = state.failedWrites.load();
    const bool ownFailure = failed != state.failedWritesSeen;
    state.failedWritesSeen = failed;
    std::chrono::seconds delay = kFirstRetry;
    if (ownFailure) {
        // A channel that stored for a while since its last failure starts afresh.
        if (state.failureStreak > 0 &&
            now - state.lastFailureAt > 2 * RetryDelay(state.failureStreak) + kFirstRetry)
            state.failureStreak = 0;
        ++state.failureStreak;
        state.lastFailureAt = now;
        delay = RetryDelay(state.failureStreak);
    }
    state.retryAt = state.sitsOut ? std::max(state.retryAt, now + delay) : now + delay;
    state.sitsOut = true;
    const GroupEntry& group = engine.groups[g];
    LogWriteF("ERROR: Data of %s%s.%s.%s not stored; asked for again in %lld s, the other "
              "channels go on",
              group.network.empty() ? "" : (group.network + ".").c_str(), group.station.c_str(),
              group.channels[static_cast<size_t>(k)]->code.c_str(), group.lcode.c_str(),
              static_cast<long long>(
                  std::chrono::ceil<std::chrono::seconds>(state.retryAt - now).count()));
}

// Returns when the earliest retry of a held channel of the server is due; nullopt when
// none is held.
std::optional<SteadyClock::time_point> EarliestRetry(Engine& engine,
                                                     const RegisteredServer& server) {
    std::optional<SteadyClock::time_point> earliest;
    for (const int g : server.slotGroups)
        for (size_t k = 0; k < engine.groups[g].channels.size(); ++k)
            if (const ChannelState& state = engine.states->At(g, static_cast<int>(k));
                state.sitsOut && (!earliest || state.retryAt < *earliest))
                earliest = state.retryAt;
    return earliest;
}

// Lets the held channels of the server whose retry is due take part again: the session
// that begins asks for them from where their data were lost.
void ReleaseDueChannels(Engine& engine, const RegisteredServer& server,
                        SteadyClock::time_point now) {
    for (const int g : server.slotGroups)
        for (size_t k = 0; k < engine.groups[g].channels.size(); ++k)
            if (ChannelState& state = engine.states->At(g, static_cast<int>(k));
                state.sitsOut && state.retryAt <= now)
                state.sitsOut = false;
}

// Whether the block is of a channel held out of the session.
bool OfHeldChannel(Engine& engine, const ChannelIndex& channels, const SampleBlock& block) {
    const ChannelRef ref =
        channels.Find(FieldText(block.station), FieldText(block.lcode), FieldText(block.channel));
    return ref.found() && (*engine.states)[ref].sitsOut;
}

// Takes the buffers of the server's channels whose commit failed: each such channel asks
// again from its first lost buffer, and what it holds after that is dropped with its
// written interval (the server sends it again); it sits out the session until its retry.
// Returns whether there was any.
bool TakeLostBuffers(Engine& engine, RegisteredServer& server) {
    // The buffers still queued are written or given up first: a lost mark taken before a
    // later buffer of its channel is written would let that one be stored after a gap.
    engine.writer->Drain();
    bool any = false;
    for (const int g : server.slotGroups) {
        for (size_t k = 0; k < engine.groups[g].channels.size(); ++k) {
            ChannelState& state = engine.states->At(g, static_cast<int>(k));
            const double from = engine.commits->TakeLostFrom(state);
            if (from <= 0)
                continue;
            any = true;
            ResetChannelBuffer(state);
            state.acceptedEnd = state.acceptedEnd > 0 ? std::min(state.acceptedEnd, from) : from;
            HoldChannel(engine, g, static_cast<int>(k), SteadyClock::now());
        }
    }
    return any;
}

// Commits the flushes waiting for it, so that a session ends with its data stored.
void CommitWaitingFlushes(Engine& engine) {
    engine.writer->Drain();
    const MutexLock storage(engine.storageLock);
    engine.commits->CommitNow(engine.storageLock);
}

void ShowBlock(Engine& engine, const ChannelIndex& channels, const SampleBlock& block) {
    engine.view.ShowBlockLine(BlockLine(block));
    const ChannelRef ref =
        channels.Find(FieldText(block.station), FieldText(block.lcode), FieldText(block.channel));
    if (!ref.found())
        return;
    const GroupEntry& group = engine.groups[ref.group];
    const ChannelRecord& channel = engine.groups.Channel(ref);
    const double sps = 1.0 / block.interval;
    engine.view.RefreshRowTimes({group.station, group.lcode, channel.code}, block.tbegin,
                                block.tend, RowRateText(sps, channel.spsDb), sps != channel.spsDb);
}

// Logs the write of the buffer of channel k of group g that its server's silence brings.
void LogSilenceFlush(Engine& engine, int g, int k) {
    const std::string thread =
        LogDebug() ? FormatText("[%X]", static_cast<unsigned>(std::hash<std::thread::id>{}(
                                            std::this_thread::get_id())))
                   : std::string();
    const GroupEntry& group = engine.groups[g];
    const ChannelRecord& channel = *group.channels[static_cast<size_t>(k)];
    const BufferState& buffer = engine.states->At(g, k).buffer;
    const std::string who =
        "Flash buffer: " + (group.network.empty() ? std::string() : group.network + ".") +
        group.station;
    LogWriteF("%s%s.%-.5s.%-.2s %.03f:%s %.3f sec (%ld b)", thread.c_str(), who.c_str(),
              channel.code.c_str(), group.lcode.c_str(), buffer.start,
              util_dttostr(buffer.start, 0).c_str(), buffer.duration,
              static_cast<long>(buffer.count) * 4);
}

// Writes every buffered channel of the server's groups and empties the buffers, after the
// buffers queued before them.
void FlushOnTimeout(Engine& engine, RegisteredServer& server) {
    engine.writer->Drain();
    for (const int g : server.slotGroups) {
        GroupEntry& group = engine.groups[g];
        for (size_t k = 0; k < group.channels.size(); ++k) {
            ChannelState& state = engine.states->At(g, static_cast<int>(k));
            if (state.buffer.count <= 0)
                continue;
            LogSilenceFlush(engine, g, static_cast<int>(k));
            if (!FlushChannel(engine, g, static_cast<int>(k)))
                HoldChannel(engine, g, static_cast<int>(k), SteadyClock::now());
            ResetChannelBuffer(state);
        }
    }
}

// Writes the buffers of the server's channels whose data lag the clock by more than their
// FLASH time; called while the server is silent. Such data are the tail of a backlog the
// server has sent whole: no real-time data will complete them soon, and the operator
// sees them stored without waiting for the data timeout. A write that fails in this
// thread reaches the worker as a lost buffer.
void WriteBacklogTails(Engine& engine, RegisteredServer& server) {
    const double now = static_cast<double>(engine.Now());
    for (const int g : server.slotGroups) {
        for (size_t k = 0; k < engine.groups[g].channels.size(); ++k) {
            const ChannelRef ref{g, static_cast<int>(k)};
            ChannelState& state = (*engine.states)[ref];
            const BufferState& buffer = state.buffer;
            // Data time after the group's time shift is clock time.
            const double end = buffer.start + buffer.duration + engine.groups[g].timeShift;
            if (buffer.count <= 0 || end >= now - state.flashTimeout)
                continue;
            const double from = buffer.start;
            LogSilenceFlush(engine, g, static_cast<int>(k));
            if (!WriteBufferNow(engine, ref))
                engine.commits->MarkLost(state, from);
        }
    }
}

// How the receive loop of a session ended.
enum class SessionEnd {
    kStopped,     // the running flag was cleared
    kRetryDue,    // a channel whose data were not stored is to be asked for again
    kDataTimeout, // no data block arrived within the server's data timeout
    kClosed,      // the server ended the stream or the connection failed
};

// Receives blocks from client into block and hands each to its channel buffer (and the
// window) until the session ends; losses is the count of failed commits already taken.
// watch counts the time without a data block (heartbeats and the like do not count).
// Returns how the session ended.
SessionEnd ReceiveBlocks(Engine& engine, RegisteredServer& server, ProtocolClient& client,
                         SampleBlock& block, uint64_t losses, DataTimeoutWatch& watch) {
    watch.Restart();
    // A channel whose data were not stored does not end the session for the others: it
    // sits out until its retry, which ends the session, as no protocol takes a new
    // request within one.
    std::optional<SteadyClock::time_point> retryAt = EarliestRetry(engine, server);
    while (true) {
        if (!engine.Running())
            return SessionEnd::kStopped;
        if (retryAt && SteadyClock::now() >= *retryAt)
            return SessionEnd::kRetryDue;
        const NextResult result = client.Next(block);
        if (!engine.Running())
            return SessionEnd::kStopped;
        if (result == NextResult::kBlock)
            watch.Hold();
        else if (result == NextResult::kDataTimeout || watch.RanOut())
            return SessionEnd::kDataTimeout;
        if (result != NextResult::kBlock && result != NextResult::kNoBlock)
            return SessionEnd::kClosed;
        if (result == NextResult::kBlock) {
            if (engine.commits->Losses() != losses) {
                losses = engine.commits->Losses();
                if (TakeLostBuffers(engine, server))
                    retryAt = EarliestRetry(engine, server);
            }
            if (!(retryAt && OfHeldChannel(engine, server.channels, block)) &&
                AcceptBlock(engine, server.channels, block) == BlockFate::kStoreFailed) {
                const ChannelRef ref = server.channels.Find(
                    FieldText(block.station), FieldText(block.lcode), FieldText(block.channel));
                HoldChannel(engine, ref.group, ref.channel, SteadyClock::now());
                retryAt = EarliestRetry(engine, server);
            }
            // A flush may have taken long: nothing is shown once the stop came.
            if (!engine.Running())
                return SessionEnd::kStopped;
            if (!engine.view.SilentMode())
                ShowBlock(engine, server.channels, block);
            watch.Restart();
        }
        ResetBlock(block);
    }
}

} // namespace

std::string BlockLine(const SampleBlock& block) {
    std::string line;
    const std::string network(FieldText(block.network));
    if (!network.empty())
        line += FormatText("%-.2s.", network.c_str());
    line += FormatText(" %-.5s", std::string(FieldText(block.station)).c_str());
    line += " ";
    line += FormatText(" %-.5s", std::string(FieldText(block.channel)).c_str());
    line += " ";
    line += FormatText(" %-.2s", std::string(FieldText(block.lcode)).c_str());
    line += " ";
    line += FormatText(" %s", util_dttostr(block.tbegin, 0).c_str());
    line += " ";
    line += FormatText(" (%d cnt)", block.nsamples);
    line += " ";
    return line;
}

void RunSession(Engine& engine, RegisteredServer& server, SampleBlock& block) {
    ServerRecord& s = server.record;
    if (!engine.Running() || s.stationCount == 0)
        return;
    ResetBlock(block);
    SetFieldText(block.srvType, s.srvType);
    block.kind = s.kind;
    const SocketLayer sockets;
    s.requestStationCount = s.stationCount;
    ReleaseDueChannels(engine, server, SteadyClock::now());
    // A commit that failed after the last session ended moves its channels' requests back.
    uint64_t losses = engine.commits->Losses();
    if (TakeLostBuffers(engine, server))
        AimAllRequestWindows(engine, server);

    const std::string connecting = "Connecting to server: " + ServerText(s) + "...";
    if (LogDebug())
        LogWrite(connecting);
    // The server's text may change while the session opens (a handshake sets the timeout).
    const auto showState = [&](ServerState state) {
        const std::string text = ServerText(s);
        engine.view.ShowServerState({s.host, s.port, s.srvType, text}, state);
    };
    if (engine.Running()) {
        engine.view.Show(connecting);
        showState(ServerState::kConnecting);
    }

    // Before the client, which polls its flag until it is gone.
    DataTimeoutWatch watch(engine.running, s.timeout,
                           [&engine, &server] { WriteBacklogTails(engine, server); });
    const std::unique_ptr<ProtocolClient> client = MakeProtocolClient(
        {s, server.channels, watch.running(), engine.counters, &engine.view, engine.xferPauseUnit});
    if (client == nullptr || !client->Open()) {
        Report(&engine.view, "Couldn't connect to server: " + ServerText(s));
        showState(ServerState::kFailed);
        return;
    }
    Report(&engine.view, "Connected to server: " + ServerText(s));
    showState(ServerState::kConnected);

    const SessionEnd end = ReceiveBlocks(engine, server, *client, block, losses, watch);
    // The channels are the worker's alone again.
    watch.Hold();
    client->Close();
    if (end == SessionEnd::kStopped) {
        CommitWaitingFlushes(engine);
        engine.resumeTimes->WritePending();
        LogWrite("Connection closed [server: " + ServerText(s) + "]");
        return;
    }
    if (end == SessionEnd::kDataTimeout) {
        const char* word = engine.Running() ? "TIMEOUT:" : "STOP:";
        Report(&engine.view,
               FormatText("%s %s. Check and flash buffer...", word, ServerText(s).c_str()));
        FlushOnTimeout(engine, server);
    }
    CommitWaitingFlushes(engine);
    // Channels still held are asked for again too, from where their data were lost.
    bool storeFailed = end == SessionEnd::kRetryDue || EarliestRetry(engine, server).has_value();
    if (TakeLostBuffers(engine, server))
        storeFailed = true;
    if (storeFailed)
        LogWrite("ERROR: Data not stored; the server is asked for them again");
    AimAllRequestWindows(engine, server);
    engine.resumeTimes->WritePending();
    Report(&engine.view, FormatText("Connection closed (server: %s)", s.host));
    showState(ServerState::kClosed);
}

} // namespace kel
