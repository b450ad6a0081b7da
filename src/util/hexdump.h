// Hexadecimal dump of a byte area, 16 bytes a row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace kel {

// Writes length bytes to out as rows "OOOOOOOO hh hh ... | chars\n": the row offset in
// hex, 16 byte groups (a short last row padded with blanks), then each byte as a
// character, "." when not printable ASCII. Length 0 writes nothing. Returns nothing.
void util_hex_rows(std::FILE* out, const uint8_t* bytes, size_t length);

} // namespace kel
