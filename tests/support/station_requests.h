// Station requests of a server record built by hand, for the client tests that connect
// without registration.
#pragma once

#include <initializer_list>
#include <string_view>

#include "proto/server_record.h"

namespace kel::test {

struct ChannelRequest {
    const char* code;
    double start; // 0: no start time
};

// Appends a station slot of station, network and location code with chanType and the
// channels to server's requests.
void AddStationRequest(ServerRecord& server, std::string_view station, std::string_view network,
                       std::string_view lcode, std::initializer_list<ChannelRequest> channels,
                       std::string_view chanType = "D");

} // namespace kel::test
