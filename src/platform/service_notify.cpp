/*
 * Reports state to systemd; the 0 passed first keeps NOTIFY_SOCKET in the environment, so later
 * calls still work.
 */
#include "platform/service_notify.h"

#include <systemd/sd-daemon.h>

namespace kel {

void NotifyReady() {
    sd_notify(0, "READY=1");
}

void NotifyStopping() {
    sd_notify(0, "STOPPING=1");
}

bool WatchdogWanted() {
    uint64_t usec = 0;
    return sd_watchdog_enabled(0, &usec) > 0;
}

void NotifyWatchdog() {
    sd_notify(0, "WATCHDOG=1");
}

} // namespace kel
