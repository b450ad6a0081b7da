/*
 * Starts the engine's commits and writer, then one thread for each registered server, which
 * repeats sessions against the shared engine until the running flag clears. The pieces meet only
 * through the engine and the server record.
 */
#include "acquire/worker.h"

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "acquire/channel_buffers.h"
#include "acquire/flush.h"
#include "acquire/session.h"
#include "util/log.h"

namespace kel {

void WorkerMain(Engine& engine, RegisteredServer& server) {
    for (const int g : server.slotGroups)
        for (size_t k = 0; k < engine.groups[g].channels.size(); ++k)
            ResetChannelBuffer(engine.states->At(g, static_cast<int>(k)));
    // The 80 KiB block, once per worker.
    const auto block = std::make_unique<SampleBlock>();
    while (engine.Running()) {
        RunSession(engine, server, *block);
        // The pause is slept in one-second steps with both values read again at each, so a stop is
        // noticed within about a second and a changed wait applies to the pause under way.
        for (int i = 0; i < engine.reconnectWait.load() && engine.Running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    }
    server.record.alive.store(0);
}

void StartWorkers(Engine& engine) {
    engine.commits->Start();
    // Started ahead of the workers, so that a session finds the writer running when its first
    // buffer fills.
    engine.writer->Start([&engine](FlushJob& job) { WriteQueuedJob(engine, job); });
    for (int i = 0; i < engine.servers.count(); ++i) {
        RegisteredServer& server = engine.servers[i];
        // The thread holds references, so engine and this element of the list must stay in place
        // until it ends.
        server.thread = std::thread([&engine, &server] { WorkerMain(engine, server); });
        if (LogDebug())
            LogWriteF("Start thread for %s:%d -> [%X]", server.record.host, server.record.port,
                      static_cast<unsigned>(std::hash<std::thread::id>{}(server.thread.get_id())));
    }
}

} // namespace kel
