// The part of the logger's life after the database connection: load the groups, register
// the servers, create the disk loops, start the workers, run the front-end until a stop is
// asked for, and the shutdown sequence.
#pragma once

#include <string>

#include "app/front_end.h"
#include "config/settings.h"
#include "store/data_store.h"
#include "util/mutex.h"

namespace kel {

// Runs acquisition with settings (system is what LoadSystemSettings returned, and the
// GROUPn values are loaded), the connected store, storageLock and the masked connection
// summary of the flush messages. Logs every step
// and the stop line. Returns kExitStopped after a shutdown, kExitStartupFailed when no
// group or no server could be set up. A worker that outlived the shutdown's wait budget
// ends the process here, after the database disconnect and the stop line.
int RunAcquisition(CSettings& settings, const SystemSettings& system, DataStore& store,
                   Mutex& storageLock, const std::string& connectionSummary, FrontEnd& frontEnd);

} // namespace kel
