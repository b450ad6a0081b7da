// Byte-order conversion of single values and of whole sample arrays, in place.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kel {

// Reverses the two bytes of each of count elements; returns the address past the last.
uint16_t* util_swap16_array(uint16_t* array, size_t count);
// Reverses the four bytes of each of count elements; returns the address past the last.
uint32_t* util_swap32_array(uint32_t* array, size_t count);
// Reverses the eight bytes of each of count elements; returns the address past the last.
uint64_t* util_swap64_array(uint64_t* array, size_t count);

// Returns value with its two bytes exchanged.
inline uint16_t util_swap16(uint16_t value) {
    return __builtin_bswap16(value);
}
// Returns value with its four bytes reversed.
inline uint32_t util_swap32(uint32_t value) {
    return __builtin_bswap32(value);
}

// The byte-order code of this little-endian host; data tagged with another code are swapped.
inline constexpr uint32_t kHostOrderLittleEndian = 0x10325476;
inline uint32_t util_host_order() {
    return kHostOrderLittleEndian;
}

} // namespace kel
