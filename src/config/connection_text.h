// The texts that list the database connection settings. The password never
// appears in them: it is shown as "***" whatever its length, also where it sits
// inside an ODBC connection string.
#pragma once

#include <string>
#include <string_view>

#include "config/settings.h"

namespace kel {

// Returns "***" for a secret, whatever its length, and "" when there is none.
std::string MaskSecret(std::string_view secret);

// Returns the ODBC value with the value of every PWD= or PASSWORD= attribute of a
// connection string masked; a plain data source name comes back unchanged.
std::string MaskOdbcValue(std::string_view odbc);

// Returns text (a driver's message, say) with every occurrence of password and of the
// password values of the ODBC connection string odbc masked.
std::string MaskPasswords(std::string_view text, std::string_view odbc, std::string_view password);

// "ODBC=%s (%s) / USER=%s (%s) / PASSWORD=%s (%s)", password masked.
std::string ConnectionLine(const DatabaseSettings& db, const SettingSources& sources);

// "%s(%s)/%s(%s)/%s(%s)", the short form shown in flush messages, password masked.
std::string ConnectionSummary(const DatabaseSettings& db, const SettingSources& sources);

} // namespace kel
