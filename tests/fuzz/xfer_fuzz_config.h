// The configuration the xfer packet target decodes against: one station with a 16-bit
// big-endian channel, a 32-bit little-endian channel and one of an unusable word size.
#pragma once

#include <cstdint>
#include <memory>

#include "proto/xfer/xfer_config.h"

namespace kel::fuzz {

inline std::unique_ptr<XferConfig> MakeXferFuzzConfig() {
    auto config = std::make_unique<XferConfig>();
    config->stationCount = 1;
    XferStation& station = config->stations[0];
    station.channelCount = 3;
    const uint32_t sizes[] = {2, 4, 3};
    const uint32_t orders[] = {0x76543210, 0x10325476, 0x10325476};
    for (int c = 0; c < 3; ++c) {
        station.channels[c].wordSize = sizes[c];
        station.channels[c].wordOrder = orders[c];
        station.channels[c].interval = 0.01;
    }
    return config;
}

} // namespace kel::fuzz
