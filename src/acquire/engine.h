// The process-wide state of acquisition. It exists once in the program, but every
// component takes it by reference, so a test builds its own set and runs the engine
// in-process.
//
// Threads:
// - the front-end's (main) thread: start-up, the 1-second timer reading the atomic
//   counters, the window, and the shutdown sequence (StopWorkers);
// - one worker per registered server (WorkerMain): sessions, AcceptBlock, and the flushes
//   of its own channels while the store writer does not run and on a data timeout; only
//   it touches its channels' records and ChannelStates, except the written interval and
//   the backlog tails its session's watch writes while the worker waits for it;
// - per session, its data timeout watch (DataTimeoutWatch): reads the running flag and the
//   server's timeout and clears the session client's own flag (atomics; its wait lock
//   nests with nothing); while the server is silent it writes the session's backlog tails
//   (as a worker flushes, taking storageLock or the store writer's queue lock, never
//   while it holds its wait lock), and the worker takes no block until it is done;
// - the store writer (StoreWriter): writes the queued full buffers (StoreBuffer), and with
//   them the written interval of their channels, while their workers go on receiving;
// - the commit timer (DeferredCommits): commits the shared transaction when it is due (a
//   few milliseconds after the first flush near real time, later behind the clock);
// - the resume-time writer (ResumeTimes): writes resume times kept for their files;
// - the status page server's thread (app/status_page): reads the StatusSnapshot only.
//
// Locks, in the order they are taken (a thread holding one takes only those below it):
// 1. storageLock: around every use of the DataStore by a flush, a commit or registration,
//    and so around the written interval of the channel a flush writes;
// 2. DeferredCommits' lock: its waiting flushes and lost marks (the timer gives it up
//    before it takes storageLock);
// 3. ResumeTimes' lock: the values kept per file, held while a file is written (and with
//    it the settings files' write lock, below it);
// 4. the status view's locks (StatusBoard, the Qt view's pending writes, StatusSnapshot)
//    and the log's: leaves, taken last, calling nothing that locks.
// The store writer's queue lock is held only to queue or take a job and never while
// writing, so it nests with nothing: a worker waiting for room holds no other lock.
// The members these locks guard are annotated (util/thread_annotations.h) and clang
// builds check them with -Wthread-safety.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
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
#include "util/mutex.h"

namespace kel {

struct Engine {
    // 1 while the program runs; shutdown sets 0 once, nothing sets it back.
    std::atomic<int>& running;
    // Seconds a worker pauses between two sessions (RECONNECT).
    std::atomic<int>& reconnectWait;
    // Held around every flush of a channel buffer (the first lock of the order above).
    Mutex& storageLock;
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
