/*
 * Splits a connection string into attributes and quotes single values so that the same parser
 * reads them back unchanged. Each attribute carries its decoded value and the range it takes up in
 * the text, so a caller can replace the written form in place. Keys are views into the parsed
 * text, which must outlive the result.
 */
#include "config/connection_string.h"

#include <algorithm>

#include "util/text.h"

namespace kel {

// For "A={x;y}}z};B=1" the first value is "x;y}z", with valueBegin 2 and valueLength 8.
std::vector<ConnectionAttribute> ParseConnectionString(std::string_view text) {
    std::vector<ConnectionAttribute> attributes;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t eq = text.find('=', pos);
        if (eq == std::string_view::npos)
            break;
        // An item without "=" ends at its ";": the key of the next one starts after it.
        const size_t semicolon = text.find(';', pos);
        // With no ";" left, semicolon is npos, which is never below eq.
        if (semicolon < eq) {
            pos = semicolon + 1;
            continue;
        }
        ConnectionAttribute a;
        a.key = Trim(text.substr(pos, eq - pos));
        size_t at = eq + 1;
        while (at < text.size() && text[at] == ' ')
            ++at;
        size_t end;
        if (at < text.size() && text[at] == '{') {
            size_t i = at + 1;
            for (; i < text.size(); ++i) {
                if (text[i] != '}') {
                    a.value.push_back(text[i]);
                } else if (i + 1 < text.size() && text[i + 1] == '}') {
                    a.value.push_back('}');
                    ++i;
                } else {
                    break;
                }
            }
            // Anything between the closing brace and the ";" counts in valueLength but not in the
            // value.
            end = i < text.size() ? text.find(';', i) : text.size();
        } else {
            end = text.find(';', at);
            a.value = std::string(Trim(text.substr(at, std::min(end, text.size()) - at)));
        }
        end = std::min(end, text.size());
        a.valueBegin = eq + 1;
        a.valueLength = end - eq - 1;
        attributes.push_back(std::move(a));
        pos = end + 1;
    }
    return attributes;
}

bool HasConnectionAttribute(std::string_view text, std::string_view key) {
    for (const ConnectionAttribute& a : ParseConnectionString(text)) {
        if (EqualsIgnoreCase(a.key, key))
            return true;
    }
    return false;
}

std::string ConnectionValue(std::string_view value) {
    // "a}b;" becomes "{a}}b;}". An opening brace needs no doubling, since the parser copies it as
    // it is.
    if (value.find_first_of(";{}") == std::string_view::npos && Trim(value) == value)
        return std::string(value);
    std::string out = "{";
    for (char c : value) {
        out.push_back(c);
        if (c == '}')
            out.push_back('}');
    }
    out.push_back('}');
    return out;
}

} // namespace kel
