// An xfer configuration comes from the server: any body must decode or be refused
// without reading past it, and what decodes stays within the configuration's limits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "proto/xfer/xfer_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A heap copy of exactly size bytes, so that any read past it is caught.
    const std::vector<uint8_t> body(data, data + size);
    static const auto config = std::make_unique<kel::XferConfig>();
    const int error = kel::xfer_DecodeCnf(body, *config);
    if (error != 0) {
        if (config->stationCount != 0)
            std::abort();
        return 0;
    }
    if (config->stationCount < 0 || config->stationCount > kel::kXferMaxStations)
        std::abort();
    for (int s = 0; s < config->stationCount; ++s) {
        const kel::XferStation& station = config->stations[s];
        if (station.channelCount < 0 || station.channelCount > kel::kXferMaxChannels ||
            std::memchr(station.name, 0, sizeof station.name) == nullptr)
            std::abort();
        for (int c = 0; c < station.channelCount; ++c) {
            if (std::memchr(station.channels[c].name, 0, 8) == nullptr ||
                !(station.channels[c].interval >= 0))
                std::abort();
        }
    }
    return 0;
}
