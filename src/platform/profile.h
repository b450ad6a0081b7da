// INI ("profile") files: case-insensitive sections and keys, first section and first
// key win, blanks around names and values ignored. Writes replace the file atomically
// (temporary file in the same directory, then rename) under one process-wide lock and
// leave every line they do not touch as it was, line endings included.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kel {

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
// appends the section to the file. Returns false when the file could not be replaced.
bool WriteProfileString(const std::string& path, std::string_view section, std::string_view key,
                        std::string_view value);

} // namespace kel
