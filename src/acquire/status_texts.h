// The texts of the status list cells, built the same way for every front-end.
#pragma once

#include <string>
#include <string_view>

namespace kel {

// The "Last count time" text of a row before its first block.
inline constexpr std::string_view kRowTimeUnset = "---------";

// Returns the "Last count time" text of a first-sample time (seconds since 1970):
// "YYYY:DDD-HH:MM:SS.mmm". Every front-end formats the cell with this one.
std::string RowTimeText(double tbegin);

// Returns the "SpS (DB)" text: "%.1f" of sps when it equals spsDb exactly, else
// "%.1f(%.1f)" of both.
std::string RowRateText(double sps, double spsDb);

// Returns the "File (type)" text of path: without the data directory and the station
// directory after it, with " (DL)" appended for a disk-loop channel.
std::string FileCellText(std::string_view path, std::string_view dataDir, bool isDiskLoop);

// Returns the location code as every status shows it: empty for a channel without one,
// which the settings may also spell "??".
std::string_view LocationText(std::string_view lcode);

// Returns whether a status line reports a fault (the lines the operator looks back at):
// those starting with "ERROR", "Couldn't" or "TIMEOUT:", a session's unexpected end
// ("Connection closed (server: ...)"; a stop does not show one) and the "Not found
// requested" complaints.
bool IsErrorText(std::string_view text);

// Returns whether data ending at dataEnd (seconds since 1970; 0 before the first block) is
// stale at now: older than twice the channel's FLASH time. A channel without data or
// without a FLASH time is never stale.
bool IsStaleData(double dataEnd, double now, int flashSeconds);

} // namespace kel
