#include "util/compress.h"

#include "util/last_error.h"

namespace kel {
namespace {

constexpr uint8_t kMore = 0x80;

// Reads one integer at source[*pos]; false when the bytes end inside it.
bool ReadInteger(const uint8_t* source, size_t length, size_t* pos, uint32_t* value) {
    if (*pos >= length)
        return false;
    uint8_t byte = source[(*pos)++];
    const bool negative = (byte & 0x01) != 0;
    uint32_t magnitude = (byte >> 1) & 0x3F;
    unsigned shift = 6;
    while (byte & kMore) {
        if (*pos >= length)
            return false;
        byte = source[(*pos)++];
        // A run of continuation bytes may go past 32 bits; those bits cannot be held.
        if (shift < 32) {
            magnitude |= static_cast<uint32_t>(byte & 0x7F) << shift;
            shift += 7;
        }
    }
    *value = negative ? 0u - magnitude : magnitude;
    return true;
}

} // namespace

int util_decode_diffs(int32_t* destination, const uint8_t* source, size_t length, int n,
                      int32_t* last, size_t* used) {
    if (last != nullptr)
        *last = 0;
    if (used != nullptr)
        *used = 0;
    if (destination == nullptr || (source == nullptr && length > 0) || n < 1) {
        util_set_last_error(kUtilInvalidArgument);
        return 0;
    }
    size_t pos = 0;
    uint32_t sample = 0;
    int decoded = 0;
    for (; decoded < n; ++decoded) {
        uint32_t value = 0;
        if (!ReadInteger(source, length, &pos, &value))
            break;
        sample = decoded == 0 ? value : sample + value;
        destination[decoded] = static_cast<int32_t>(sample);
    }
    if (last != nullptr && decoded > 0)
        *last = destination[decoded - 1];
    if (used != nullptr)
        *used = pos;
    if (decoded < n)
        util_set_last_error(kUtilInvalidArgument);
    return decoded;
}

} // namespace kel
