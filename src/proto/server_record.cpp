/*
 * Fills fixed-size text fields and copies a server record by hand, loading and storing its atomics
 * one at a time because they have no copy assignment.
 */
#include "proto/server_record.h"

#include <algorithm>
#include <cstring>

namespace kel {

ServerRecord::ServerRecord(const ServerRecord& other) {
    *this = other;
}

ServerRecord& ServerRecord::operator=(const ServerRecord& other) {
    if (this == &other)
        return *this;
    requestStationCount = other.requestStationCount;
    std::copy(std::begin(other.stations), std::end(other.stations), std::begin(stations));
    std::memcpy(host, other.host, sizeof host);
    std::memcpy(srvType, other.srvType, sizeof srvType);
    port = other.port;
    stationCount = other.stationCount;
    timeout.store(other.timeout.load());
    alive.store(other.alive.load());
    socket = other.socket;
    isiHandle = other.isiHandle;
    return *this;
}

// Truncates to size - 1 bytes and zeroes the rest, so the field always ends in a null: with size
// 8, "ABC" leaves five zeros and ten characters keep seven. Size 0 writes nothing.
void CopyField(char* field, size_t size, std::string_view text) {
    if (size == 0)
        return;
    const size_t n = std::min(text.size(), size - 1);
    std::memcpy(field, text.data(), n);
    std::memset(field + n, 0, size - n);
}

} // namespace kel
