#include "config/connection_text.h"

#include <algorithm>
#include <vector>

#include "util/text.h"

namespace kel {

std::string MaskSecret(std::string_view secret) {
    return std::string(secret.size(), '*');
}

namespace {

struct Range {
    size_t begin;
    size_t length;
};

// Where the values of the PWD= and PASSWORD= attributes of a connection string lie.
std::vector<Range> PasswordValues(std::string_view odbc) {
    std::vector<Range> ranges;
    if (odbc.find('=') == std::string_view::npos)
        return ranges;
    // Attributes "key=value" separated by ";"; a value may be braced ({...}) and then
    // contain ";".
    size_t pos = 0;
    while (pos < odbc.size()) {
        const size_t eq = odbc.find('=', pos);
        if (eq == std::string_view::npos)
            break;
        // An attribute without "=" ends at its ";": the key of the next one starts after it.
        const size_t semicolon = odbc.find(';', pos);
        if (semicolon < eq) {
            pos = semicolon + 1;
            continue;
        }
        const std::string_view key = Trim(odbc.substr(pos, eq - pos));
        size_t end = eq + 1;
        while (end < odbc.size() && odbc[end] == ' ')
            ++end;
        if (end < odbc.size() && odbc[end] == '{') {
            const size_t close = odbc.find('}', end);
            end = close == std::string_view::npos ? odbc.size() : close + 1;
        }
        end = std::min(odbc.find(';', end), odbc.size());
        if (EqualsIgnoreCase(key, "PWD") || EqualsIgnoreCase(key, "PASSWORD"))
            ranges.push_back({eq + 1, end - eq - 1});
        pos = end + 1;
    }
    return ranges;
}

void MaskEvery(std::string& text, std::string_view secret) {
    if (secret.empty())
        return;
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at))
        text.replace(at, secret.size(), MaskSecret(secret));
}

} // namespace

std::string MaskOdbcValue(std::string_view odbc) {
    std::string out(odbc);
    for (const Range& r : PasswordValues(odbc))
        out.replace(r.begin, r.length, MaskSecret(odbc.substr(r.begin, r.length)));
    return out;
}

std::string MaskPasswords(std::string_view text, std::string_view odbc, std::string_view password) {
    std::string out(text);
    MaskEvery(out, password);
    for (const Range& r : PasswordValues(odbc)) {
        const std::string_view value = Trim(odbc.substr(r.begin, r.length));
        MaskEvery(out, value);
        // A braced value may show up without its braces.
        if (value.size() > 2 && value.front() == '{' && value.back() == '}')
            MaskEvery(out, value.substr(1, value.size() - 2));
    }
    return out;
}

std::string ConnectionLine(const DatabaseSettings& db, const SettingSources& sources) {
    return FormatText("ODBC=%s (%s) / USER=%s (%s) / PASSWORD=%s (%s)",
                      MaskOdbcValue(db.odbc).c_str(), sources.odbc.c_str(), db.user.c_str(),
                      sources.user.c_str(), MaskSecret(db.password).c_str(),
                      sources.password.c_str());
}

std::string ConnectionSummary(const DatabaseSettings& db, const SettingSources& sources) {
    return FormatText("%s(%s)/%s(%s)/%s(%s)", MaskOdbcValue(db.odbc).c_str(), sources.odbc.c_str(),
                      db.user.c_str(), sources.user.c_str(), MaskSecret(db.password).c_str(),
                      sources.password.c_str());
}

} // namespace kel
