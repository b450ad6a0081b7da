// Server registration: groups that name the same server (host and type in any case, and
// port) share one ServerRecord, every group becomes a station slot of it with a request
// window per channel, and every channel gets its file type.
#pragma once

#include <ctime>

#include "acquire/engine.h"

namespace kel {

// Returns the first request time (data time) of a channel whose stored resume time is
// resume, under the start-time rule tbegin (-1 resume, < -1 seconds before now, 0 now,
// > 0 absolute), with the group's time shift.
double RequestStart(int tbegin, long resume, std::time_t now, int timeShift);

// Registers the servers of engine.groups into engine.servers (tbegin from ResolveTbegin,
// now the current time) with their log lines. A group beyond the slots of a server, or a
// channel beyond the slots of a station, is refused with a message. Returns the number of
// servers.
int RegisterServers(Engine& engine, int tbegin, std::time_t now);

// Creates the missing disk-loop files of the groups a registered server serves, with
// their report lines.
void CreateServedDiskLoops(Engine& engine);

// Gives every channel its file type: a disk loop when FILE_<token> or the FILE list names
// it and the file exists and opens for writing, otherwise hourly segments.
void ChooseFileTypes(Engine& engine);

} // namespace kel
