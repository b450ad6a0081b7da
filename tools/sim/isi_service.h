// The simulator's ISI side: the IACP handshake, the data request and its
// acknowledgement, then generic time-series packets of the requested streams, with the
// ISI faults of the options.
#pragma once

#include <atomic>

#include "sim/command_log.h"
#include "sim/sim_options.h"

namespace kel::sim {

// Serves connection number connection (from 1) of an ISI client on socket until the client
// leaves, a fault ends it, or stop is set; every frame received is logged. The caller
// closes socket. Returns the number of data packets sent.
int64_t ServeIsi(int socket, int connection, const SimOptions& options, CommandLog& log,
                 const std::atomic<bool>& stop);

} // namespace kel::sim
