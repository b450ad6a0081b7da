/*
 * Makes the typed values bound to a statement's placeholders and renders a statement with those
 * values for the log. Each factory sets the kind and the printed text; the two for real numbers
 * then parse that text back, so the bound number equals the logged one. StatementForLog takes the
 * values in order, one for each placeholder outside quotes.
 */
#include "store/sql_value.h"

#include <charconv>
#include <cstdlib>
#include <iterator>

#include "util/text.h"

namespace kel {

SqlValue SqlValue::Text(std::string_view value) {
    SqlValue v;
    v.kind = Kind::kText;
    v.text = std::string(value);
    return v;
}

SqlValue SqlValue::Real(double value, int decimals) {
    SqlValue v;
    v.kind = Kind::kReal;
    v.text = FormatText("%0.*f", decimals, value);
    // Real(2.71828, 2) prints "2.72" and so binds 2.72, not the value passed in.
    v.real = std::strtod(v.text.c_str(), nullptr);
    return v;
}

SqlValue SqlValue::Float(double value) {
    SqlValue v;
    v.kind = Kind::kReal;
    char digits[32];
    const std::to_chars_result printed =
        std::to_chars(std::begin(digits), std::end(digits), static_cast<float>(value));
    // to_chars writes no terminating zero, so the length comes from printed.ptr.
    v.text.assign(digits, printed.ptr);
    v.real = std::strtod(v.text.c_str(), nullptr);
    return v;
}

SqlValue SqlValue::Integer(int64_t value) {
    SqlValue v;
    v.kind = Kind::kInteger;
    v.integer = value;
    v.text = FormatText("%lld", static_cast<long long>(value));
    return v;
}

SqlValue SqlValue::Timestamp(std::string_view value) {
    SqlValue v;
    v.kind = Kind::kTimestamp;
    v.text = std::string(value);
    return v;
}

std::string StatementForLog(std::string_view text, std::span<const SqlValue> values) {
    std::string out;
    size_t next = 0;
    // A '?' inside a quoted literal or identifier is text, not a placeholder; a doubled
    // quote closes and reopens, so toggling on every quote keeps the state right.
    char quote = '\0';
    for (char c : text) {
        if (quote != '\0') {
            if (c == quote)
                quote = '\0';
            out.push_back(c);
            continue;
        }
        if (c == '\'' || c == '"')
            quote = c;
        // Once the values run out, a further '?' stays as it is; surplus values are ignored.
        if (c != '?' || next >= values.size()) {
            out.push_back(c);
            continue;
        }
        const SqlValue& v = values[next++];
        switch (v.kind) {
        case SqlValue::Kind::kText:
            out.push_back('\'');
            // O'Hara comes out as 'O''Hara'.
            for (char t : v.text) {
                out.push_back(t);
                if (t == '\'')
                    out.push_back('\'');
            }
            out.push_back('\'');
            break;
        case SqlValue::Kind::kTimestamp:
            out.append("{ts '").append(v.text).append("'}");
            break;
        default:
            out.append(v.text);
        }
    }
    return out;
}

} // namespace kel
