#include "config/connection_text.h"

#include "util/text.h"

namespace kel {

std::string MaskSecret(std::string_view secret) {
    return std::string(secret.size(), '*');
}

std::string MaskOdbcValue(std::string_view odbc) {
    if (odbc.find('=') == std::string_view::npos)
        return std::string(odbc);
    // Connection string: attributes "key=value" separated by ";"; a value may be
    // braced ({...}) and then contain ";".
    std::string out;
    size_t pos = 0;
    while (pos < odbc.size()) {
        const size_t eq = odbc.find('=', pos);
        if (eq == std::string_view::npos) {
            out.append(odbc.substr(pos));
            break;
        }
        // An attribute without "=" ends at its ";": the key of the next one starts after it.
        const size_t semicolon = odbc.find(';', pos);
        if (semicolon < eq) {
            out.append(odbc.substr(pos, semicolon + 1 - pos));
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
        end = odbc.find(';', end);
        if (end == std::string_view::npos)
            end = odbc.size();
        out.append(odbc.substr(pos, eq + 1 - pos));
        const std::string_view value = odbc.substr(eq + 1, end - eq - 1);
        if (EqualsIgnoreCase(key, "PWD") || EqualsIgnoreCase(key, "PASSWORD"))
            out.append(MaskSecret(value));
        else
            out.append(value);
        if (end < odbc.size())
            out.push_back(';');
        pos = end + 1;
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
