// The command-line options. Every reader scans the process arguments itself (the
// program name first, then the words in order), matching option names ignoring case;
// words no reader knows are ignored without a message.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace kel {

// Returns the rest of the first argument after the program name whose first four
// characters are "INI=" in any case; nullopt when there is none.
std::optional<std::string> ScanIniOption(std::span<const std::string> args);

// The database options: ODBC=, USER=, PASSWORD=, DATA= and -use_tend or /use_tend.
struct DatabaseOptions {
    // Set when the last word of that name has a value; an empty value counts as not given.
    std::optional<std::string> odbc;
    std::optional<std::string> user;
    std::optional<std::string> password;
    std::optional<std::string> dataDir;
    bool useTend = false;
};

// Returns the database options of args; for each name the last word counts.
DatabaseOptions ScanDatabaseOptions(std::span<const std::string> args);

// The options channel selection applies to every channel.
struct ChannelOptions {
    // FLASH=: the flush timeout of every group; 0 when not given.
    int flashTimeout = 0;
    // FOFF=: the start offset of every channel's first block; 0 for FOFF=max (and
    // FOFF=0), -1 when not given.
    int64_t startOffset = -1;
};

// Returns the FLASH= and FOFF= options of args (the last word of each counts) and logs
// "Set FLASH_timeout to %d (cmd line)" for a flush timeout other than 0, and "Set
// StartOffset (FOFF) to MAX (cmd line)" or "Set StartOffset (FOFF) to %lld (cmd line)"
// for a start offset of 0 or above.
ChannelOptions ScanChannelOptions(std::span<const std::string> args);

// Returns the start of the first data request: the number of the first TBEGIN= word
// (logged as "Set TBEGIN=%d (cmd line)"); when there is none or it is -1, SYSTEM TBEGIN
// of mainFile with the default -1 (logged as "Set TBEGIN=%d (ini file)" unless -1).
int ResolveTbegin(std::span<const std::string> args, const std::string& mainFile);

// Returns whether the operator allowed start-up to widen the FOFF column of FILELIST
// without asking: the number of the last ALTER_FOFF= word is above 0, or, without such a
// word, [DATABASE] ALTER_FOFF of mainFile is.
bool FoffColumnChangeAllowed(std::span<const std::string> args, const std::string& mainFile);

} // namespace kel
