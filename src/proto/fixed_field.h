// The fixed-size text fields of the records clients fill (station, channel, host, ...):
// a text is stored cut to the field's size less one and NUL-filled behind, and read up
// to its first NUL.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

namespace kel {

// Copies text into a fixed field of size bytes, cut to size - 1 characters, NUL-filled
// behind.
void CopyField(char* field, size_t size, std::string_view text);
template <size_t N> void CopyField(char (&field)[N], std::string_view text) {
    CopyField(field, N, text);
}
// The same store, under the name the sample block's users know it by.
template <size_t N> void SetFieldText(char (&field)[N], std::string_view text) {
    CopyField(field, N, text);
}

// Returns the text of a fixed-size field: its bytes up to the first NUL, at most N.
template <size_t N> std::string_view FieldText(const char (&field)[N]) {
    const void* end = std::memchr(field, 0, N);
    return {field, end ? static_cast<size_t>(static_cast<const char*>(end) - field) : N};
}

} // namespace kel
