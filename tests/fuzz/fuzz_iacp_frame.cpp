// IACP frames arrive from ISI servers: any bytes must be read frame by frame without
// writing past the caller's payload buffer or the 40 signature bytes, and end in a
// failure once they run out.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "proto/isi/iacp.h"
#include "server_bytes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    // The first two bytes choose the payload buffer size (0..65535).
    const uint32_t capacity = static_cast<uint32_t>(data[0] << 8 | data[1]);
    kel::fuzz::ServerBytes server({data + 2, size - 2});
    std::atomic<int> running{1};
    kel::IacpConnection connection("fuzz", 1, kel::IacpAttributes{}, running);
    connection.socket = server.TakeReadEnd();
    // A heap area of exactly capacity bytes, so that a write past it is caught.
    std::vector<uint8_t> payload(capacity);
    kel::IacpFrame frame;
    while (kel::iacpRecvFrame(connection, frame, payload)) {
        if (frame.length > capacity || frame.signatureLength > kel::kIacpMaxSignature)
            std::abort();
    }
    return 0;
}
