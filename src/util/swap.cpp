/*
 * Reverses the bytes of each element in place, so 0x1234 becomes 0x3412 and a second call restores
 * it. A count of 0 touches nothing and returns array itself.
 */
#include "util/swap.h"

namespace kel {

uint16_t* util_swap16_array(uint16_t* array, size_t count) {
    for (size_t i = 0; i < count; ++i)
        array[i] = __builtin_bswap16(array[i]);
    return array + count;
}

uint32_t* util_swap32_array(uint32_t* array, size_t count) {
    for (size_t i = 0; i < count; ++i)
        array[i] = __builtin_bswap32(array[i]);
    return array + count;
}

uint64_t* util_swap64_array(uint64_t* array, size_t count) {
    for (size_t i = 0; i < count; ++i)
        array[i] = __builtin_bswap64(array[i]);
    return array + count;
}

} // namespace kel
