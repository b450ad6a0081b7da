// What start-up needs of a front-end: its dialogs, the status view the workers write to,
// and the loop that runs until the operator or a signal asks the logger to stop.
#pragma once

#include <atomic>
#include <functional>

#include "acquire/status_view.h"
#include "app/operator_dialogs.h"

namespace kel {

class FrontEnd {
public:
    virtual ~FrontEnd() = default;

    // Returns the operator dialogs.
    virtual OperatorDialogs& Dialogs() = 0;
    // Returns the status view for the workers; it drops writes while running is 0 and
    // starts with Silent mode as given.
    virtual StatusView& OpenView(const std::atomic<int>& running, bool silentMode) = 0;
    // Runs until a stop is asked for (the tray command, SIGTERM or SIGINT), calling
    // everySecond once a second. Returns nothing.
    virtual void RunUntilStop(const std::function<void()>& everySecond) = 0;
};

} // namespace kel
