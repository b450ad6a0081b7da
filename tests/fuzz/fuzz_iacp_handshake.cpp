// The handshake reply comes from the server: its count and lengths must never lead the
// reader past the received payload.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "proto/isi/iacp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A heap copy of exactly size bytes, so that any read past it is caught.
    const std::vector<uint8_t> payload(data, data + size);
    kel::IacpAttributes attributes;
    uint32_t pid = 0;
    const auto asked = kel::IacpReadHandshakeParameters(payload, attributes, pid, 60000);
    // Whatever the server asks, the time-out stays within its bounds.
    if (attributes.ioTimeout < kel::kIacpMinimumTimeout || attributes.ioTimeout > 60000)
        std::abort();
    if (asked && *asked == static_cast<uint32_t>(attributes.ioTimeout))
        std::abort();
    return 0;
}
