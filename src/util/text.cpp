/*
 * ASCII-only text helpers that ignore the locale, so matching gives the same result on every host.
 * The prefix test builds on the equality test, and the 32-bit number reader clamps the result of
 * the 64-bit one.
 */
#include "util/text.h"

#include <cstdarg>
#include <cstdio>
#include <limits>

namespace kel {

namespace {
// Bytes outside A to Z, including those of multi-byte characters, pass through unchanged.
char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}
} // namespace

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i]))
            return false;
    return true;
}

bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

std::string ToUpper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// The result is a view into the caller's characters, not a copy, so it must not outlive them. A
// text of blanks alone gives an empty view.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

std::string SlashesForward(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c == '\\')
            c = '/';
    return out;
}

int64_t ParseLeadingInt64(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Accumulate as a negative number so that INT64_MIN is reachable.
    int64_t value = 0;
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    bool saturated = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const int digit = text[i] - '0';
        // Tested before multiplying, because signed overflow is undefined. With value
        // -922337203685477580, digit 8 passes and gives exactly the minimum, while digit 9 has the
        // limit -922337203685477579 and saturates.
        if (saturated || value < (kMin + digit) / 10) {
            saturated = true;
            continue;
        }
        value = value * 10 - digit;
    }
    if (saturated)
        return negative ? kMin : std::numeric_limits<int64_t>::max();
    if (negative)
        return value;
    // The minimum has no positive counterpart, so an unsigned 9223372036854775808 gives the
    // maximum. Otherwise "12", held as -12, is negated.
    return value == kMin ? std::numeric_limits<int64_t>::max() : -value;
}

int32_t ParseLeadingInt(std::string_view text) {
    // Reading in 64 bits first lets the range be compared without overflow; longer numbers are
    // already saturated there and clamp to the same side.
    const int64_t v = ParseLeadingInt64(text);
    if (v > std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min())
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

std::string FormatText(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    // The measuring pass uses up its argument list, so it gets a copy and the writing pass keeps
    // the original.
    va_copy(copy, args);
    const int needed = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string out;
    // A format error (negative) or an empty result leaves the string empty.
    if (needed > 0) {
        out.resize(static_cast<size_t>(needed));
        // The extra byte is the string's own terminator, which vsnprintf overwrites with another
        // zero.
        std::vsnprintf(out.data(), out.size() + 1, format, args);
    }
    va_end(args);
    return out;
}

} // namespace kel
