// Small text helpers shared by every folder: the case-insensitive matching that
// settings, command line and protocol names use, and C-style number reading.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kel {

// True when a and b are equal ignoring ASCII letter case.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

// True when text begins with prefix, ignoring ASCII letter case.
bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix);

// Returns text with ASCII letters in upper case.
std::string ToUpper(std::string_view text);

// Returns text without leading and trailing blanks (space, tab, CR, LF, VT, FF).
std::string_view Trim(std::string_view text);

// Returns text with every backslash turned into "/".
std::string SlashesForward(std::string_view text);

// Reads an optional sign and decimal digits at the start of text, up to the first
// other character, as atoi does; returns 0 when text does not start with a number.
// Values beyond the type's range saturate.
int32_t ParseLeadingInt(std::string_view text);
int64_t ParseLeadingInt64(std::string_view text);

// printf into a std::string.
std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace kel
