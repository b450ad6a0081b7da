// Big-endian (network order) packing of message fields. Every function returns the
// number of bytes it produced or consumed, so that callers advance a cursor by it:
//     p += util_put32(p, value);
#pragma once

#include <cstddef>
#include <cstdint>

namespace kel {

// Copies length bytes from source to destination; returns length.
size_t util_put_bytes(uint8_t* destination, const void* source, size_t length);
// Copies length bytes from source to destination; returns length.
size_t util_get_bytes(const uint8_t* source, void* destination, size_t length);

// Writes value big-endian; returns 2.
size_t util_put16(uint8_t* destination, uint16_t value);
// Reads a big-endian 16-bit value into *value; returns 2.
size_t util_get16(const uint8_t* source, uint16_t* value);

// Writes value big-endian; returns 4.
size_t util_put32(uint8_t* destination, uint32_t value);
// Reads a big-endian 32-bit value into *value; returns 4.
size_t util_get32(const uint8_t* source, uint32_t* value);

// The big-endian 16-bit value at source, for reads of fields at fixed offsets.
uint16_t util_read16(const uint8_t* source);
// The big-endian 32-bit value at source, for reads of fields at fixed offsets.
uint32_t util_read32(const uint8_t* source);

// Writes value big-endian; returns 8.
size_t util_put64(uint8_t* destination, uint64_t value);
// Reads a big-endian 64-bit value into *value; returns 8.
size_t util_get64(const uint8_t* source, uint64_t* value);

// Writes the IEEE-754 bits of value big-endian; returns 8.
size_t util_put_double(uint8_t* destination, double value);
// Reads a big-endian IEEE-754 double into *value; returns 8.
size_t util_get_double(const uint8_t* source, double* value);

} // namespace kel
