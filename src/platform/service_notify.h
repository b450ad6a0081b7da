// Notifications to the service manager (systemd's sd_notify): ready once the workers
// run, stopping when the shutdown begins, and the watchdog ping of a unit with
// WatchdogSec. Started without NOTIFY_SOCKET, every call does nothing.
#pragma once

namespace kel {

// Sends "READY=1".
void NotifyReady();
// Sends "STOPPING=1".
void NotifyStopping();
// Returns whether the service manager asks for watchdog pings.
bool WatchdogWanted();
// Sends "WATCHDOG=1".
void NotifyWatchdog();

} // namespace kel
