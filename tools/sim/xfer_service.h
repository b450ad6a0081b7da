// The simulator's xfer side: reads one waveform request, answers with the configuration
// of the requested stations and channels, then sends their data packets in time order
// with the fault options of the simulator.
#pragma once

#include <atomic>
#include <cstdint>

#include "sim/command_log.h"
#include "sim/sim_options.h"

namespace kel::sim {

// Serves one xfer client on socket until it leaves, a fault ends the connection or stop
// is set; the caller closes the socket. Returns the number of data packets sent.
int64_t ServeXfer(int socket, const SimOptions& options, CommandLog& log,
                  const std::atomic<bool>& stop);

} // namespace kel::sim
