// The SeedLink handshake as the simulator serves it: HELLO, STATION, SELECT, DATA or
// FETCH (with or without a start time), END and BYE; with --seedlink-version 4 also
// SLPROTO 4.0 and the SeedLink 4 forms of the commands.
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
// the configured channels, and sets seedLink4 when the client asked for SeedLink 4; nullopt
// when the client sent BYE, closed the connection or stop was set.
std::optional<std::vector<ChannelStream>> NegotiateSeedLink(int socket, const SimOptions& options,
                                                            CommandLog& log,
                                                            const std::atomic<bool>& stop,
                                                            bool& seedLink4);

} // namespace kel::sim
