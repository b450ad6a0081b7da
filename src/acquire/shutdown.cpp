#include "acquire/shutdown.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "build_settings.h"
#include "util/log.h"

namespace kel {

namespace {

constexpr auto kPoll = std::chrono::milliseconds(10);

bool Alive(const RegisteredServer& server) {
    return server.thread.joinable() && server.record.alive.load() != 0;
}

// Waits up to 1000 ms for the worker of server to clear its alive flag, calling whileWaiting
// (when given) between the looks.
void WaitForWorker(const RegisteredServer& server, const std::function<void()>& whileWaiting) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
    while (Alive(server) && std::chrono::steady_clock::now() < until) {
        if (whileWaiting)
            whileWaiting();
        std::this_thread::sleep_for(kPoll);
    }
    if (whileWaiting)
        whileWaiting();
}

} // namespace

int WaitBudget(int largestTimeout, int serverCount) {
    int budget = std::max(largestTimeout, 1);
    if (budget == 1)
        budget = 10 * serverCount;
    else if (budget < 120)
        budget = static_cast<int>(budget * 1.5);
    return std::min(budget, kMaxWaitBudget);
}

int StopWorkers(Engine& engine, const std::function<void()>& whileWaiting) {
    ServerList& servers = engine.servers;
    int largest = 1;
    for (int i = 0; i < servers.count(); ++i) {
        largest = std::max(largest, servers[i].record.timeout.load());
        servers[i].record.timeout.store(1);
    }
    // Pauses between xfer connection attempts still in progress shrink to a few ms.
    engine.xferPauseUnit.store(1);
    int budget = WaitBudget(largest, servers.count());
    LogWriteF("KEL_Harvo (%s) try to stop. Wait %d second (max)...", build::kVersion, budget);

    int ended = 0;
    while (budget > 0) {
        ended = 0;
        for (int i = 0; i < servers.count(); ++i)
            if (!Alive(servers[i]))
                ++ended;
        for (int i = 0; i < servers.count(); ++i) {
            WaitForWorker(servers[i], whileWaiting);
            --budget;
        }
        bool all = true;
        for (int i = 0; i < servers.count(); ++i)
            all = all && !Alive(servers[i]);
        if (all)
            break;
        if (LogDebug())
            LogWriteF("Now exit %d threads. Wait...", ended);
    }
    if (LogDebug())
        LogWriteF("Exit %d threads. Try to stop...", ended);

    int detached = 0;
    for (int i = 0; i < servers.count(); ++i) {
        RegisteredServer& server = servers[i];
        WaitForWorker(server, whileWaiting);
        if (!server.thread.joinable())
            continue;
        if (Alive(server)) {
            server.thread.detach();
            server.detached = true;
            ++detached;
        } else {
            server.thread.join();
        }
    }
    // A worker stopped inside a backfill may have left buffers queued for the store writer,
    // flushes waiting for their commit, and resume times waiting for their file.
    engine.writer->Stop();
    engine.commits->Stop();
    engine.resumeTimes->WritePending();
    servers.Clear();
    if (detached == 0)
        engine.groups.Clear();
    return detached;
}

} // namespace kel
