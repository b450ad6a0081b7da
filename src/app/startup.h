// Start-up and shutdown of the logger process.
#pragma once

#include <string>
#include <string_view>

#include "app/front_end.h"
#include "config/settings.h"

namespace kel {

// Exit status of the process.
inline constexpr int kExitStopped = 0;       // ran and stopped on command
inline constexpr int kExitStartupFailed = 1; // stopped during start-up

// The INI path as the tray tip and the window title show it: whole
// when at most 26 characters, else its first 3, "..." and its last 20.
std::string ShortIniName(std::string_view iniPath);

// Returns the lock file of the settings file: its absolute path with its links resolved
// and ".lock" appended, so that every spelling of one file names one lock file.
std::string InstanceLockPath(std::string_view iniPath);

// "KEL_Harvo (%s) started..." / "KEL_Harvo (%s) stopped..." with the version.
std::string StartedLine();
std::string StoppedLine();

// Runs the logger on settings (constructed from the process arguments) with frontEnd
// until it stops; returns the exit status.
int RunLogger(CSettings& settings, FrontEnd& frontEnd);

} // namespace kel
