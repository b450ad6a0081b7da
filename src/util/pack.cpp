/*
 * Moves message fields between memory and big-endian bytes by shifting, so the result does not
 * depend on the host's byte order and the byte pointers need no alignment. No function checks for
 * room: the caller guarantees that the full width is there. The double functions go through the
 * 64-bit ones, and the fixed-offset readers through the cursor ones.
 */
#include "util/pack.h"

#include <bit>
#include <cstring>

namespace kel {

size_t util_put_bytes(uint8_t* destination, const void* source, size_t length) {
    // An empty field may come with a null pointer, which memcpy does not allow even for length 0.
    if (length > 0)
        std::memcpy(destination, source, length);
    return length;
}

size_t util_get_bytes(const uint8_t* source, void* destination, size_t length) {
    if (length > 0)
        std::memcpy(destination, source, length);
    return length;
}

size_t util_put16(uint8_t* destination, uint16_t value) {
    // 0x1234 is stored as 0x12, 0x34.
    destination[0] = static_cast<uint8_t>(value >> 8);
    destination[1] = static_cast<uint8_t>(value);
    return 2;
}

size_t util_get16(const uint8_t* source, uint16_t* value) {
    *value = static_cast<uint16_t>(source[0] << 8 | source[1]);
    return 2;
}

size_t util_put32(uint8_t* destination, uint32_t value) {
    // The shifts run 24, 16, 8, 0, so the highest byte goes first.
    for (int i = 0; i < 4; ++i)
        destination[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
    return 4;
}

size_t util_get32(const uint8_t* source, uint32_t* value) {
    uint32_t result = 0;
    for (int i = 0; i < 4; ++i)
        result = result << 8 | source[i];
    *value = result;
    return 4;
}

uint16_t util_read16(const uint8_t* source) {
    uint16_t value = 0;
    util_get16(source, &value);
    return value;
}

uint32_t util_read32(const uint8_t* source) {
    uint32_t value = 0;
    util_get32(source, &value);
    return value;
}

size_t util_put64(uint8_t* destination, uint64_t value) {
    for (int i = 0; i < 8; ++i)
        destination[i] = static_cast<uint8_t>(value >> (56 - 8 * i));
    return 8;
}

size_t util_get64(const uint8_t* source, uint64_t* value) {
    uint64_t result = 0;
    for (int i = 0; i < 8; ++i)
        result = result << 8 | source[i];
    *value = result;
    return 8;
}

size_t util_put_double(uint8_t* destination, double value) {
    // The cast keeps the bit pattern and converts no number: 1.0 becomes 3F F0 and six zero bytes.
    return util_put64(destination, std::bit_cast<uint64_t>(value));
}

size_t util_get_double(const uint8_t* source, double* value) {
    uint64_t bits = 0;
    util_get64(source, &bits);
    *value = std::bit_cast<double>(bits);
    return 8;
}

} // namespace kel
