// CRC-32C (Castagnoli), the checksum of miniSEED 3 records.
#pragma once

#include <cstdint>
#include <span>

namespace kel {

// Returns the CRC-32C of bytes continued from crc, the value of the bytes before them
// (0 for the first): reflected polynomial 0x82F63B78, initial and final value inverted.
uint32_t Crc32c(std::span<const uint8_t> bytes, uint32_t crc = 0);

} // namespace kel
