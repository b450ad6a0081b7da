/*
 * Rebuilds samples from a byte stream by reading one signed integer per sample and adding it to a
 * running sum. The two public functions only choose the sample width; DecodeDiffs does the work
 * and shares one read position with ReadInteger.
 */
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
    // The first byte holds the sign in bit 0 and six magnitude bits above it; later bytes add
    // seven each, low bits first. Bytes 0x83 0x01 give negative, 1 + (1 << 6) = 65, so -65.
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

// Decodes into samples of type Sample, whose width sets the wrap of the arithmetic.
template <typename Sample, typename Unsigned>
int DecodeDiffs(Sample* destination, const uint8_t* source, size_t length, int n, Sample* last,
                size_t* used) {
    if (last != nullptr)
        *last = 0;
    if (used != nullptr)
        *used = 0;
    if (destination == nullptr || (source == nullptr && length > 0) || n < 1) {
        util_set_last_error(kUtilInvalidArgument);
        return 0;
    }
    size_t pos = 0;
    Unsigned sample = 0;
    int decoded = 0;
    for (; decoded < n; ++decoded) {
        uint32_t value = 0;
        if (!ReadInteger(source, length, &pos, &value))
            break;
        const auto term = static_cast<Unsigned>(value);
        // Unsigned arithmetic makes overflow wrap: in 16 bits, 65535 + 2 becomes 1.
        sample = static_cast<Unsigned>(decoded == 0 ? term : sample + term);
        destination[decoded] = static_cast<Sample>(sample);
    }
    if (last != nullptr && decoded > 0)
        *last = destination[decoded - 1];
    // When the bytes end inside an integer, this count includes the bytes of that unfinished
    // integer, although it gave no sample.
    if (used != nullptr)
        *used = pos;
    if (decoded < n)
        util_set_last_error(kUtilInvalidArgument);
    return decoded;
}

} // namespace

int DecodeDiffVarints32(int32_t* destination, const uint8_t* source, size_t length, int n,
                        int32_t* last, size_t* used) {
    return DecodeDiffs<int32_t, uint32_t>(destination, source, length, n, last, used);
}

int DecodeDiffVarints16(int16_t* destination, const uint8_t* source, size_t length, int n,
                        int16_t* last, size_t* used) {
    return DecodeDiffs<int16_t, uint16_t>(destination, source, length, n, last, used);
}

} // namespace kel
