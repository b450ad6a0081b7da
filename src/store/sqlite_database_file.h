// The database file an SQLite connection opens, found before connecting: the SQLite ODBC
// driver creates a missing file, so a wrong path would leave an empty database behind.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kel {

// Returns the file an ODBC value (a data source name, or a connection string when it
// holds "=") opens when its driver is an SQLite one: the connection string's Database,
// else the data source's (odbc.ini). nullopt for any other driver, an unknown data source,
// no file name, an in-memory database or a "file:" URI.
std::optional<std::string> SqliteDatabaseFile(std::string_view odbc);

// Returns "ERROR: SQLite database file not found (path)!!!" with the file's absolute
// path when odbc opens an SQLite file that does not exist (so that connecting would
// create it empty); nullopt otherwise.
std::optional<std::string> MissingSqliteFileError(std::string_view odbc);

} // namespace kel
