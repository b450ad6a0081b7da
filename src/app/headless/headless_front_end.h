// The front-end without a window: dialogs on stderr, status lines on stdout, and a stop
// on SIGTERM or SIGINT.
#pragma once

#include <memory>

#include "app/front_end.h"
#include "app/headless/headless_dialogs.h"
#include "app/headless/headless_status_view.h"
#include "app/stop_signal.h"
#include "config/settings.h"

namespace kel {

class HeadlessFrontEnd : public FrontEnd {
public:
    explicit HeadlessFrontEnd(const CSettings& settings) : dialogs_(settings) {}

    OperatorDialogs& Dialogs() override { return dialogs_; }
    StatusView& OpenView(const std::atomic<int>& running, bool silentMode, const GroupList& groups,
                         const StatusCounters& counters) override;
    void RunUntilStop(const std::function<void()>& everySecond) override;

private:
    HeadlessDialogs dialogs_;
    StopSignal stop_;
    std::unique_ptr<HeadlessStatusView> view_;
};

} // namespace kel
