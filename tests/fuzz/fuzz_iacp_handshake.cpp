// The handshake reply comes from the server: its count and lengths must never lead the
// reader past the received payload.
#include <cstdint>
#include <vector>

#include "proto/isi/iacp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A heap copy of exactly size bytes, so that any read past it is caught.
    const std::vector<uint8_t> payload(data, data + size);
    kel::IacpAttributes attributes;
    uint32_t pid = 0;
    kel::IacpReadHandshakeParameters(payload, attributes, pid);
    return 0;
}
