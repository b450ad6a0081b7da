/*
 * Translates the fixed default names of tables and columns into the spelling the connected
 * database uses. Init starts from the built-in defaults, matches the listed tables first, and then
 * asks for each table's columns under the name just settled. The lookups read the resulting
 * entries, which are indexed by the numeric value of TableId. Until Init has run, or where the
 * catalog gives nothing, lookups answer with the defaults.
 */
#include "store/tables.h"

#include "util/text.h"

namespace kel {

namespace {

// The names are written in upper case because Init compares them with the upper-cased catalog
// names; a lower-case letter here would never match.
struct Defaults {
    const char* table;
    std::vector<std::string> columns;
};

const std::array<Defaults, kTableCount>& DefaultNames() {
    // The rows follow the order of TableId, whose values index them, so a new table needs the same
    // position in both and a larger kTableCount. With too few rows the array still compiles, but
    // the rest have a null table name, which Reset cannot copy into a string.
    static const std::array<Defaults, kTableCount> names = {{
        {"FILELIST",
         {"NINDEX", "STA", "TBEGIN", "TQTY", "SPS", "GAIN", "CPATH", "COMMENT", "DATATYPE", "CH",
          "CREATER", "LDDATE", "FOFF", "CALIB", "CALPER", "LCODE", "TEND"}},
        {"SITECHAN",
         {"NINDEX", "STA", "CHAN", "NGROUP", "CHANINDEX", "EDEPTH", "LAT", "LON", "SPS", "HANG",
          "VANG", "DESCR", "CALIBFILE", "LDDATE", "LCODE"}},
        {"SITE",
         {"NINDEX", "STA", "NGROUPS", "ELEV", "LAT", "LON", "DESCR", "LDDATE", "DNORTH", "DEAST",
          "REFSTA"}},
        {"ORIGIN",
         {"EVENTID", "LAT", "LON", "EDEPTH", "ORIGINTIME", "RMS", "DH", "DZ", "COMMENT", "LDDATE",
          "ORID", "MB", "MBUNC", "MS", "MSUNC"}},
        {"NETWORKS", {"NINDEX", "NETNAME", "NETTYPE", "NETLIST", "LDDATE"}},
        {"LASTID", {"KEYNAME", "KEYVALUE", "LDDATE"}},
        {"ID_SENS", {"ID_SENS", "SENS_UNITS", "CALIB_UNITS"}},
        {"ID_FREQ", {"ID_FREQ", "FREQ_UNITS"}},
        {"GEOGRAPHIC_REGION", {"COD2", "REGION", "NAME", "COMMENT"}},
        {"EVENTLIST", {"NINDEX", "STA", "TBEGIN", "EVENT_TYPE", "AMP", "PER", "LDDATE"}},
        {"EARTHQUAKE",
         {"N", "NINYEAR", "REGION", "DATE_IDC", "DS", "LAT", "LON", "DEPTH", "MS", "MPV", "I0",
          "COM", "FEEL", "RTIME", "NSTA", "NMB", "NMS", "NCSEM"}},
        {"CONTREG", {"LAT1", "LON1", "LAT2", "LON2", "NAME", "EPN"}},
        {"CALIBRATION",
         {"NETWORK", "LOCATION", "STA", "CHAN", "STARTDATE", "ENDDATE", "SENS", "ID_SENS", "FREQ",
          "ID_FREQ", "SAC", "FAP", "LDDATE"}},
        {"ARRIVAL", {"NINDEX", "FLAG",   "EVENTID",   "NUMB",   "STA",      "CHAN",     "IPHASE",
                     "ITIME",  "DELTIM", "AZIMUTH",   "SLOW",   "EMA",      "RECT",     "FM",
                     "IM_EM",  "PER",    "RESIDUALS", "AMPL",   "LDDATE",   "WGT",      "ARID",
                     "MS",     "MB",     "AMPTIME",   "DIST",   "CODA",     "REGCLASS", "MCODA",
                     "MPSP",   "MPLP",   "CHANTYPE",  "REMARK", "AFILTYPE", "PFILTYPE", "MWA"}},
    }};
    return names;
}

} // namespace

Tables::Tables() {
    Reset();
}

void Tables::Reset() {
    const auto& defaults = DefaultNames();
    for (size_t i = 0; i < kTableCount; ++i) {
        entries_[i].defaultName = defaults[i].table;
        entries_[i].name = defaults[i].table;
        entries_[i].defaultColumns = defaults[i].columns;
        // columns starts as a copy of defaultColumns and keeps its length and order; Column relies
        // on the same index meaning the same column in both.
        entries_[i].columns = defaults[i].columns;
        entries_[i].listed = false;
    }
    listingRead_ = false;
}

void Tables::Init(const Listing& tableNames,
                  const std::function<Listing(const std::string& table)>& columnsOf) {
    // Spellings learned from an earlier database must not survive into this one.
    Reset();
    if (!tableNames)
        return;
    // An empty listing counts as read too, and then Missing is true for each table.
    listingRead_ = true;
    for (const std::string& found : *tableNames) {
        for (Entry& e : entries_) {
            // A listed "Filelist" becomes "FILELIST" for the comparison, and the entry takes
            // "Filelist" as its name. If the listing holds several spellings of one table, the
            // last one wins.
            if (ToUpper(found) == e.defaultName) {
                e.name = found;
                e.listed = true;
            }
        }
    }
    for (Entry& e : entries_) {
        // A table that was not listed is asked for as well, under its default name. If its columns
        // cannot be listed, only this table keeps the default columns.
        const Listing columns = columnsOf(e.name);
        if (!columns)
            continue;
        for (const std::string& found : *columns) {
            for (size_t c = 0; c < e.defaultColumns.size(); ++c) {
                // Columns of the database that have no default name are ignored.
                if (ToUpper(found) == e.defaultColumns[c])
                    e.columns[c] = found;
            }
        }
    }
}

// Without a table listing nothing is known to be absent, so the answer is false.
bool Tables::Missing(TableId table) const {
    return listingRead_ && !entries_[static_cast<size_t>(table)].listed;
}

const std::string& Tables::Name(TableId table) const {
    return entries_[static_cast<size_t>(table)].name;
}

// Returns a copy because the fallback is built from the argument. If the catalog spelled TBEGIN as
// "Tbegin", asking for "tbegin" gives "Tbegin"; an unknown name comes back exactly as passed.
std::string Tables::Column(TableId table, std::string_view defaultName) const {
    const Entry& e = entries_[static_cast<size_t>(table)];
    for (size_t c = 0; c < e.defaultColumns.size(); ++c) {
        if (EqualsIgnoreCase(e.defaultColumns[c], defaultName))
            return e.columns[c];
    }
    return std::string(defaultName);
}

// table is left unchanged when the result is false.
bool Tables::FindTable(std::string_view defaultName, TableId& table) const {
    for (size_t i = 0; i < kTableCount; ++i) {
        if (EqualsIgnoreCase(entries_[i].defaultName, defaultName)) {
            table = static_cast<TableId>(i);
            return true;
        }
    }
    return false;
}

} // namespace kel
