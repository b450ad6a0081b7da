// The indexes of FILELIST that the statements of a flush need, so that none of them reads
// the whole table or sorts every row of a channel: a year of rows must cost a flush what
// an empty table does. db/*/schema.sql makes the same ones; a database made before they
// were there gets them when the logger starts.
#pragma once

#include <array>
#include <span>
#include <string>

namespace kel {

class DbConnection;
class Tables;

struct FilelistIndex {
    const char* name;
    // The default column names in index order, the unused places null.
    std::array<const char*, 10> columns;
};

// Returns the indexes FILELIST needs.
std::span<const FilelistIndex> FilelistIndexes();

// Creates on db each index of FilelistIndexes that FILELIST lacks, logging each one made
// and each failure; returns whether none failed.
bool CreateMissingFilelistIndexes(DbConnection& db, const Tables& tables);

} // namespace kel
