/*
 * Walks the bytes once, copying printable ones and spelling the others as hex escapes.
 */
#include "util/printable_text.h"

#include <algorithm>

namespace kel {

std::string PrintableText(std::string_view text, size_t maxLength) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(std::min(text.size(), maxLength));
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const bool printable = byte >= 0x20 && byte <= 0x7E;
        // Testing the full width first keeps escapes whole: with maxLength 5, "ab" followed by
        // byte 0x1b gives just "ab".
        if (out.size() + (printable ? 1 : 4) > maxLength)
            break;
        if (printable) {
            out += c;
        } else {
            out += "\\x";
            out += kDigits[byte >> 4];
            out += kDigits[byte & 0x0F];
        }
    }
    return out;
}

} // namespace kel
