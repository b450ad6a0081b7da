// Free disk space of the file system that holds a directory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kel {

// Returns the bytes available to the caller on the file system of path (statvfs),
// or nullopt when they cannot be obtained.
std::optional<int64_t> FreeBytes(const std::string& path);

} // namespace kel
