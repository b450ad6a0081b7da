// The worker thread of one server: sessions back to back, a pause of reconnectWait
// seconds between them, until the running flag is cleared.
#pragma once

#include "acquire/engine.h"

namespace kel {

// Runs the worker of server: clears the buffers of its groups' channels, repeats sessions
// while running is set and sets server.record.alive to 0 as its last act.
void WorkerMain(Engine& engine, RegisteredServer& server);

// Starts the worker thread of every server (logging "Start thread for %s:%d -> [%X]" with
// the debug flag).
void StartWorkers(Engine& engine);

} // namespace kel
