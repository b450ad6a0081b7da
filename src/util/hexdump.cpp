/*
 * Builds each dump row in a string and writes it with one call, doing nothing when the stream or
 * the bytes are null.
 */
#include "util/hexdump.h"

#include <string>

namespace kel {
namespace {

constexpr size_t kRowBytes = 16;
constexpr char kDigits[] = "0123456789abcdef";

} // namespace

void util_hex_rows(std::FILE* out, const uint8_t* bytes, size_t length) {
    if (out == nullptr || bytes == nullptr)
        return;
    std::string row;
    for (size_t offset = 0; offset < length; offset += kRowBytes) {
        const size_t count = length - offset < kRowBytes ? length - offset : kRowBytes;
        char head[32];
        std::snprintf(head, sizeof head, "%08zx", offset);
        row.assign(head);
        for (size_t i = 0; i < kRowBytes; ++i) {
            if (i < count) {
                row += ' ';
                row += kDigits[bytes[offset + i] >> 4];
                row += kDigits[bytes[offset + i] & 0x0F];
            } else {
                // Three blanks match one " hh" group, so the bar stays in its column: with 20
                // bytes, the second row has 4 groups and 12 blank ones.
                row += "   ";
            }
        }
        row += " | ";
        for (size_t i = 0; i < count; ++i) {
            const uint8_t c = bytes[offset + i];
            // Zero bytes become dots as well, so the row holds no terminator that would cut it
            // short in fprintf.
            row += c >= 0x20 && c <= 0x7E ? static_cast<char>(c) : '.';
        }
        std::fprintf(out, "%s\n", row.c_str());
    }
}

} // namespace kel
