// The database part of start-up: connect, learn the names, set the end-time switch
// and, when a disk loop exceeds 2000 MB, make sure FILELIST.FOFF holds 64-bit offsets.
#pragma once

#include <string>
#include <string_view>

#include "app/operator_dialogs.h"
#include "config/settings.h"
#include "store/data_store.h"

namespace kel {

// The column type and alter verb for FOFF on a DBMS (product name, any case).
struct FoffColumnType {
    std::string type;
    std::string verb;
};

// Returns the FOFF type and verb for dbmsName; an empty type and "alter" for an
// unknown product.
FoffColumnType FoffTypeFor(std::string_view dbmsName);

// Returns whether some group of the main settings file has SIZEMB (its own, else the
// SYSTEM one) greater than 2000; needs no loaded groups.
bool HasLargeDiskLoop(const CSettings& settings);

// Connects store (whose data, odbc, user and password options are set), sets use_tend
// and runs the FOFF column check. Logs and shows every outcome; returns false when
// start-up must stop (the stop line is then logged).
bool RunDatabaseStartup(DataStore& store, const CSettings& settings, const DatabaseSettings& db,
                        const SettingSources& sources, OperatorDialogs& dialogs);

} // namespace kel
