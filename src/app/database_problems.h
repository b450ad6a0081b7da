// Why a database cannot serve, told in words the operator can act on: a table the schema
// file was never run for.
#pragma once

#include <string>
#include <vector>

#include "store/data_store.h"

namespace kel {

// Returns one line "ERROR: Table NAME not found in the database (db/.../schema.sql
// creates it)!!!" for each of FILELIST and SITECHAN the open connection of store did not
// list; none when both are there or the listing could not be read.
std::vector<std::string> MissingTableErrors(DataStore& store);

} // namespace kel
