#include "config/connection_text.h"

#include "config/connection_string.h"
#include "util/text.h"

namespace kel {

std::string MaskSecret(std::string_view secret) {
    // Always three: a mask as long as the secret would tell its length.
    return secret.empty() ? std::string() : std::string("***");
}

namespace {

bool IsPasswordKey(std::string_view key) {
    return EqualsIgnoreCase(key, "PWD") || EqualsIgnoreCase(key, "PASSWORD");
}

void MaskEvery(std::string& text, std::string_view secret) {
    if (secret.empty())
        return;
    const std::string mask = MaskSecret(secret);
    // Search on after the mask: a secret of asterisks would otherwise be found in it again.
    for (size_t at = text.find(secret); at != std::string::npos;
         at = text.find(secret, at + mask.size()))
        text.replace(at, secret.size(), mask);
}

} // namespace

std::string MaskOdbcValue(std::string_view odbc) {
    std::string out(odbc);
    if (odbc.find('=') == std::string_view::npos)
        return out;
    // The offsets refer to odbc but fit out as well, since each mask is as long as the value it
    // replaces: "PWD=abc;UID=x" becomes "PWD=***;UID=x", and UID still starts at 8.
    for (const ConnectionAttribute& a : ParseConnectionString(odbc)) {
        if (IsPasswordKey(a.key))
            out.replace(a.valueBegin, a.valueLength,
                        MaskSecret(odbc.substr(a.valueBegin, a.valueLength)));
    }
    return out;
}

std::string MaskPasswords(std::string_view text, std::string_view odbc, std::string_view password) {
    std::string out(text);
    // The separate password is masked first, so this also happens when odbc is a plain data source
    // name.
    MaskEvery(out, password);
    if (odbc.find('=') == std::string_view::npos)
        return out;
    for (const ConnectionAttribute& a : ParseConnectionString(odbc)) {
        if (!IsPasswordKey(a.key))
            continue;
        // As written (braces and all) and as the driver read it, which it may echo.
        MaskEvery(out, Trim(odbc.substr(a.valueBegin, a.valueLength)));
        MaskEvery(out, a.value);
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
