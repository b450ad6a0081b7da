// The SeedLink 3 handshake as the simulator serves it: HELLO, STATION, SELECT, DATA or
// FETCH (with or without a start time), END and BYE.
#pragma once

#include <atomic>
#include <optional>
#include <vector>

#include "sim/command_log.h"
#include "sim/record_stream.h"
#include "sim/sim_options.h"

namespace kel::sim {

// Answers the commands of one client until END and logs every line received; HELLO is
// answered as options.helloFault says. Returns the streams the client asked for, in the order of
// the configured channels; nullopt when the client sent BYE, closed the connection or stop
// was set.
std::optional<std::vector<ChannelStream>> NegotiateSeedLink(int socket, const SimOptions& options,
                                                            CommandLog& log,
                                                            const std::atomic<bool>& stop);

} // namespace kel::sim
