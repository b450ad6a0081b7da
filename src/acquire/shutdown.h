// Stopping the workers: lower every data timeout to 1 second, wait a bounded budget for
// the threads, and detach those that outlive it.
#pragma once

#include <functional>

#include "acquire/engine.h"

namespace kel {

// The longest wait for the workers, in seconds. The service unit's TimeoutStopSec leaves
// room above it for the flush and the disconnect, so that systemd never kills the logger
// before its stop line.
inline constexpr int kMaxWaitBudget = 180;

// Returns the wait budget in seconds for the largest data timeout of serverCount servers:
// 10 per server when it is at most 1, 1.5 times it (truncated) below 120, else itself;
// never more than kMaxWaitBudget.
int WaitBudget(int largestTimeout, int serverCount);

// With running already cleared: lowers every server's data timeout to 1, logs "KEL_Harvo
// (%s) try to stop. Wait %d second (max)...", waits for the workers within the budget,
// detaches those still running and empties engine.servers; engine.groups is emptied only
// when no worker was detached. whileWaiting, when given, is called again and again while
// it waits (the window repaints there). Returns the number of detached workers.
int StopWorkers(Engine& engine, const std::function<void()>& whileWaiting = {});

} // namespace kel
