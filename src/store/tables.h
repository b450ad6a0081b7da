// Tables: the names of the database's tables and columns as the database itself
// spells them. Every name starts at its default and is replaced by the database's
// spelling where the catalog lists a table or column of that name in any case.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kel {

enum class TableId {
    kFilelist,
    kSitechan,
    kSite,
    kOrigin,
    kNetworks,
    kLastid,
    kIdSens,
    kIdFreq,
    kGeographicRegion,
    kEventlist,
    kEarthquake,
    kContreg,
    kCalibration,
    kArrival,
};
inline constexpr size_t kTableCount = 14;

class Tables {
public:
    Tables();

    // A catalog listing of names; nullopt when the listing cannot be started.
    using Listing = std::optional<std::vector<std::string>>;
    // Sets every name to its default, then learns the spellings from the catalog: the
    // data source's table names, and columnsOf(table name) for each table. A listing
    // that cannot be started leaves its names at the defaults; without the table
    // listing no column is looked up either.
    void Init(const Listing& tableNames,
              const std::function<Listing(const std::string& table)>& columnsOf);
    // Sets every name to its default.
    void Reset();

    // Returns the table's name.
    const std::string& Name(TableId table) const;
    // Returns the spelling of the column whose default name is defaultName; defaultName
    // itself when the table has no such column.
    std::string Column(TableId table, std::string_view defaultName) const;
    // Returns whether the last Init read the table listing and did not find the table.
    bool Missing(TableId table) const;
    // Returns the table whose default name is defaultName (any case), or false.
    bool FindTable(std::string_view defaultName, TableId& table) const;

    // Shorthands for FILELIST and SITECHAN columns.
    std::string F(std::string_view defaultName) const {
        return Column(TableId::kFilelist, defaultName);
    }
    std::string S(std::string_view defaultName) const {
        return Column(TableId::kSitechan, defaultName);
    }

private:
    struct Entry {
        std::string defaultName;
        std::string name;
        std::vector<std::string> defaultColumns;
        std::vector<std::string> columns;
        bool listed = false;
    };
    std::array<Entry, kTableCount> entries_;
    bool listingRead_ = false;
};

} // namespace kel
