// The process-wide state of acquisition. It exists once in the program, but every
// component takes it by reference, so a test builds its own set and runs the engine
// in-process.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "acquire/channel_state.h"
#include "acquire/deferred_commits.h"
#include "acquire/resume_times.h"
#include "acquire/server_list.h"
#include "acquire/status_view.h"
#include "acquire/store_writer.h"
#include "config/group_list.h"
#include "config/settings.h"
#include "proto/status_counters.h"
#include "store/data_store.h"

namespace kel {

struct Engine {
    // 1 while the program runs; shutdown sets 0 once, nothing sets it back.
    std::atomic<int>& running;
    // Seconds a worker pauses between two sessions (RECONNECT).
    std::atomic<int>& reconnectWait;
    // Held around every flush of a channel buffer.
    std::mutex& storageLock;
    GroupList& groups;
    ServerList& servers;
    DataStore& store;
    CSettings& settings;
    StatusView& view;
    StatusCounters& counters;
    // Milliseconds per pause step between xfer connection attempts; every xfer session
    // sets it, shutdown lowers it to 1.
    std::atomic<int32_t>& xferPauseUnit;
    // The connection summary of the flush messages, password masked.
    std::string connectionSummary;
    // The current calendar time; the system clock when empty.
    std::function<std::time_t()> clock;
    // The running state of every channel of groups (loaded before the engine is made).
    std::unique_ptr<ChannelStates> states = std::make_unique<ChannelStates>(groups);
    // The channels' resume times on their way to the settings files.
    std::unique_ptr<ResumeTimes> resumeTimes = std::make_unique<ResumeTimes>();
    // Flushes waiting for their commit (after resumeTimes, which it hands them to).
    std::unique_ptr<DeferredCommits> commits = std::make_unique<DeferredCommits>(
        DeferredCommits::Parts{store, storageLock, *resumeTimes, view, running, connectionSummary});
    // Writes full channel buffers beside the workers (after commits, which it hands the
    // flushes to).
    std::unique_ptr<StoreWriter> writer = std::make_unique<StoreWriter>();

    // Returns the current time in whole seconds since 1970-01-01 UTC.
    std::time_t Now() const { return clock ? clock() : std::time(nullptr); }
    // Returns whether the running flag is set.
    bool Running() const { return running.load() != 0; }
};

} // namespace kel
