// The prepared statement sets of a connection: six FILELIST look-ups (last and
// highest FOFF of a file, last row of a channel, each with and without a location
// code) and the two SITECHAN sample-rate look-ups. Each set keeps the text of its
// last failure.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "store/odbc_handle.h"
#include "store/tables.h"

namespace kel {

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
    std::string cpath;
};

// A prepared statement with its name and parameter count.
struct PreparedQuery {
    const char* bindName = "";
    const char* runName = "";
    std::string text;
    int params = 0;
    OdbcHandle stmt;
};

class FilelistQueries {
public:
    // Prepares and binds the six statements on dbc; returns 0, or -101 with Error() set.
    int Prepare(SQLHDBC dbc, const Tables& tables);
    void Release();
    // Runs query with params (station, channel[, location code][, path]); returns 1
    // with a row, 0 without, -1 on failure (Error() set, the statement released).
    int Run(FilelistQuery query, std::span<const std::string_view> params, FilelistRow& row);
    const std::string& Error() const { return error_; }

private:
    std::array<PreparedQuery, 6> queries_;
    char params_[4][1024] = {};
    SQLLEN indicators_[4] = {SQL_NTS, SQL_NTS, SQL_NTS, SQL_NTS};
    std::string error_;
};

class SitechanQueries {
public:
    // Prepares and binds the two statements on dbc; returns 0, or -101 with Error() set.
    int Prepare(SQLHDBC dbc, const Tables& tables);
    void Release();
    const std::string& Error() const { return error_; }

private:
    std::array<PreparedQuery, 2> queries_;
    char params_[3][64] = {};
    SQLLEN indicators_[3] = {SQL_NTS, SQL_NTS, SQL_NTS};
    std::string error_;
};

} // namespace kel
