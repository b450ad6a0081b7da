/*
 * Computes the checksum one byte at a time with a table, built at compile time, that replaces
 * eight single-bit steps by one lookup.
 */
#include "util/crc32c.h"

#include <array>

namespace kel {

namespace {

constexpr uint32_t kReflectedPolynomial = 0x82F63B78u;

constexpr std::array<uint32_t, 256> MakeTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t byte = 0; byte < 256; ++byte) {
        uint32_t value = byte;
        for (int bit = 0; bit < 8; ++bit) {
            value = (value & 1u) != 0 ? (value >> 1) ^ kReflectedPolynomial : value >> 1;
        }
        table[byte] = value;
    }
    return table;
}

constexpr std::array<uint32_t, 256> kTable = MakeTable();

} // namespace

uint32_t Crc32c(std::span<const uint8_t> bytes, uint32_t crc) {
    // Undoes the inversion that ended the previous call, so chained pieces give the checksum of
    // the whole.
    uint32_t value = ~crc;
    for (const uint8_t byte : bytes) {
        value = kTable[(value ^ byte) & 0xFFu] ^ (value >> 8);
    }
    return ~value;
}

} // namespace kel
