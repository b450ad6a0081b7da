// INI ("profile") files: case-insensitive sections and keys, first section and first
// key win, blanks around names and values ignored. A section line is "[name]" (blanks
// around it allowed); a key line is "key=value"; every other line is ignored.
//
// Writes replace the file atomically (temporary file in the same directory, then rename)
// under one process-wide lock, keep the file's permissions, and leave every line they do
// not touch as it was, line endings included. Added lines take the line end of the
// file's first line (CR LF or LF); a file without any line end, or a new one, gets LF,
// which is what editors on this system write. A file reached through a symbolic link is
// replaced at the link's target, so the link stays.
//
// Each file is read once and kept in memory; lookups and writes read it again only when
// its inode, size or modification time (in nanoseconds) changed, and a write keeps the
// text it wrote. A file larger than kMaxProfileFileBytes is not read: its lookups give
// the defaults (logged once per file) and writes into it fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kel {

// The largest settings file that is read: a settings file holds some kilobytes per group.
inline constexpr size_t kMaxProfileFileBytes = size_t{16} << 20;

// Returns the value of key in section, or defaultValue when the key (or the file) is
// missing. The result is cut to bufferSize - 1 characters, as a fixed text buffer would.
std::string GetProfileString(const std::string& path, std::string_view section,
                             std::string_view key, std::string_view defaultValue,
                             size_t bufferSize);

// Returns the integer at the start of the value (optional sign, decimal digits), 0 when
// the value starts otherwise, defaultValue when the key is missing.
int GetProfileInt(const std::string& path, std::string_view section, std::string_view key,
                  int defaultValue);

// Sets key in section to value: replaces it in place, appends it to its section, or
// appends the section to the file (creating the file when it does not exist). Returns
// false when the file could not be replaced, or when a name or the value holds a line
// break or NUL, the key is empty, holds "=" or starts with "[", or the section is empty
// (such a line could not be read back).
bool WriteProfileString(const std::string& path, std::string_view section, std::string_view key,
                        std::string_view value);

// One key of a write of several.
struct ProfileEntry {
    std::string_view section;
    std::string_view key;
    std::string_view value;
};

// Sets every key of entries as WriteProfileString does, in order, with one replacement of
// the file; returns false, writing nothing, when one of them could not be written.
bool WriteProfileStrings(const std::string& path, std::span<const ProfileEntry> entries);

// Returns true when path names a regular file that can be opened for reading (a
// directory, which fopen would accept, gives false).
bool ProfileFileReadable(const std::string& path);

// Returns the size of the file path names when it is larger than kMaxProfileFileBytes,
// nothing otherwise (also when it cannot be found).
std::optional<uint64_t> OversizedProfileFile(const std::string& path);

} // namespace kel
