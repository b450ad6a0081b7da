/*
 * Codes a run of samples as signed steps, which AppendDiffs32 and AppendDiffs16 form in unsigned
 * arithmetic and AppendInteger splits into bytes, lowest bits first.
 */
#include "packet_build/diff_encoder.h"

namespace kel::packet_build {

namespace {

// Bit 0 of the first byte is the sign, and a set top bit says that another byte follows: magnitude
// 100 gives 0xC8, 0x01.
void AppendInteger(bool negative, uint32_t magnitude, std::vector<uint8_t>& out) {
    uint8_t byte = static_cast<uint8_t>((negative ? 1 : 0) | ((magnitude & 0x3F) << 1));
    magnitude >>= 6;
    while (magnitude != 0) {
        out.push_back(byte | 0x80);
        byte = static_cast<uint8_t>(magnitude & 0x7F);
        magnitude >>= 7;
    }
    out.push_back(byte);
}

} // namespace

void AppendDiffs32(std::span<const int32_t> samples, std::vector<uint8_t>& out) {
    uint32_t previous = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        const uint32_t sample = static_cast<uint32_t>(samples[i]);
        // Unsigned subtraction wraps where a signed one could overflow.
        const int32_t term = static_cast<int32_t>(i == 0 ? sample : sample - previous);
        AppendInteger(term < 0, term < 0 ? 0u - static_cast<uint32_t>(term) : uint32_t(term), out);
        previous = sample;
    }
}

void AppendDiffs16(std::span<const int16_t> samples, std::vector<uint8_t>& out) {
    uint16_t previous = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        const uint16_t sample = static_cast<uint16_t>(samples[i]);
        // The cast wraps the step to 16 bits: from -30000 to 30000 it is -5536, not 60000.
        const int16_t term = static_cast<int16_t>(i == 0 ? sample : sample - previous);
        const uint16_t magnitude =
            term < 0 ? static_cast<uint16_t>(0u - static_cast<uint16_t>(term)) : uint16_t(term);
        AppendInteger(term < 0, magnitude, out);
        previous = sample;
    }
}

} // namespace kel::packet_build
