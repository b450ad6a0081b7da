// The named look-ups of a connection: six FILELIST queries (last and highest FOFF of a
// file, last row of a channel, each with and without a location code; each asks for one
// row, with its key) and the two
// SITECHAN sample-rate queries. All are prepared when the connection opens, so that a
// database without the tables is refused at once, and run through the connection's
// statement cache. Each set keeps the text of its last failure.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "store/data_files.h"
#include "store/lookup.h"
#include "store/tables.h"

namespace kel {

class DbConnection;
struct SqlValue;

enum class FilelistQuery {
    kLastFoff,
    kLastFoffLc,
    kMaxFoff,
    kMaxFoffLc,
    kLastTime,
    kLastTimeLc,
};

// One result row of a FILELIST look-up; the fields a query does not select stay 0.
struct FilelistRow {
    int64_t foff = 0;
    double sps = 0;
    double tbegin = 0;
    double tqty = 0;
    int32_t datatype = 0;
    StoredPath cpath;
    int64_t nindex = 0; // the row's key, for its update
};

// A statement text with the names its context messages use.
struct NamedQuery {
    const char* bindName = "";
    const char* runName = "";
    std::string text;
};

class FilelistQueries {
public:
    // Builds and prepares the six statements on db; returns whether they were prepared (Error() set
    // when not).
    bool Prepare(DbConnection& db, const Tables& tables);
    // Runs query with params (station, channel[, location code][, path]); returns the
    // row, kNoRow without one, kDbError on failure (Error() set; the statement is
    // prepared afresh at its next run).
    Lookup<FilelistRow> Run(DbConnection& db, FilelistQuery query,
                            std::span<const SqlValue> params);
    const std::string& Error() const { return error_; }

private:
    std::array<NamedQuery, 6> queries_;
    std::string error_;
};

// Where a channel's sensor sits, as SITECHAN tells it; each value unset when its column is
// null.
struct SiteCoordinates {
    std::optional<double> latitude;
    std::optional<double> longitude;
    std::optional<double> depth; // EDEPTH, kilometres below the surface
};

class SitechanQueries {
public:
    // Builds and prepares the two statements on db; returns whether they were prepared (Error() set
    // when not).
    bool Prepare(DbConnection& db, const Tables& tables);
    // The statement for a channel with (withLcode) or without a location code.
    const std::string& Text(bool withLcode) const { return queries_[withLcode ? 1 : 0].text; }
    const std::string& Error() const { return error_; }

private:
    std::array<NamedQuery, 2> queries_;
    std::string error_;
};

} // namespace kel
