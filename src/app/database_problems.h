// Why a database cannot serve, told in words the operator can act on: an SQLite file
// that is not there, a table the schema file was never run for.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/data_store.h"

namespace kel {

// Returns "ERROR: SQLite database file not found (path)!!!" with the file's absolute
// path when odbc opens an SQLite file that does not exist (so that connecting would
// create it empty); nullopt otherwise.
std::optional<std::string> MissingSqliteFileError(std::string_view odbc);

// Returns one line "ERROR: Table NAME not found in the database (db/.../schema.sql
// creates it)!!!" for each of FILELIST and SITECHAN the open connection of store did not
// list; none when both are there or the listing could not be read.
std::vector<std::string> MissingTableErrors(DataStore& store);

} // namespace kel
