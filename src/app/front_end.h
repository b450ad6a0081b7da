// What start-up needs of a front-end: its dialogs, the status view the workers write to,
// the loop that runs until the operator or a signal asks the logger to stop, and its own
// steps of the shutdown.
#pragma once

#include <atomic>
#include <functional>

#include "acquire/status_view.h"
#include "app/operator_dialogs.h"
#include "config/group_list.h"
#include "proto/status_counters.h"

namespace kel {

class FrontEnd {
public:
    virtual ~FrontEnd() = default;

    // Returns the operator dialogs.
    virtual OperatorDialogs& Dialogs() = 0;
    // Returns the status view for the workers, with a row for every channel of groups;
    // it drops writes while running is 0, starts with Silent mode as given and shows
    // counters. Called once, before any worker starts.
    virtual StatusView& OpenView(const std::atomic<int>& running, bool silentMode,
                                 const GroupList& groups, const StatusCounters& counters) = 0;
    // Runs until a stop is asked for (the tray command, SIGTERM or SIGINT), calling
    // everySecond once a second.
    virtual void RunUntilStop(const std::function<void()>& everySecond) = 0;

    // With running cleared, before the workers are stopped: the front-end saves what it
    // keeps between runs and shows its state.
    virtual void BeginShutdown() {}
    // Called again and again while the shutdown waits for the workers.
    virtual void WhileStopping() {}
    // After the stop line: the front-end removes what it showed.
    virtual void EndShutdown() {}
};

} // namespace kel
