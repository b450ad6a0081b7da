// The values of statements whose every value is a bound parameter: the text keeps "?" in each
// value's place, and the values travel separately, so no station code, path or
// creator text can change the statement. The log shows the values in their places.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kel {

struct SqlValue {
    enum class Kind { kText, kReal, kInteger, kTimestamp };
    Kind kind = Kind::kText;
    std::string text; // the value as the log shows it (text values unquoted)
    double real = 0;
    int64_t integer = 0;

    // A character value.
    static SqlValue Text(std::string_view value);
    // A number printed with decimals places; the bound value is the number of that print.
    static SqlValue Real(double value, int decimals);
    // A number a server sent as a 32-bit float (value holds that float), with the fewest
    // digits that give the float back (1.234f as 1.234); the bound value is the number of
    // that print.
    static SqlValue Float(double value);
    static SqlValue Integer(int64_t value);
    // A timestamp "YYYY-MM-DD HH:MM:SS[.ffffff]".
    static SqlValue Timestamp(std::string_view value);
};

// Returns text with each "?" placeholder (not one inside a quoted literal or
// identifier) replaced by its value: texts as quoted SQL literals
// (quotes doubled), timestamps as {ts '...'}, numbers as printed.
std::string StatementForLog(std::string_view text, std::span<const SqlValue> values);

} // namespace kel
