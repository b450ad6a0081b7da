// Writing every byte to a file descriptor: one loop, so that every writer treats a short
// write and a write a signal interrupted the same way (go on with the rest; any other
// failure or a write of nothing ends it).
#pragma once

#include <cstddef>
#include <cstdint>

namespace kel {

// Writes size bytes of data to fd at its current position. Returns whether all went.
bool WriteAll(int fd, const void* data, size_t size);

// Writes size bytes of data to fd at offset. Returns the number of bytes written: size,
// or fewer when the file system refused the rest.
int64_t WriteAt(int fd, const void* data, size_t size, int64_t offset);

} // namespace kel
