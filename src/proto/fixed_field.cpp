/*
 * Cuts text to fit a fixed field and clears the rest, so no earlier text remains behind it.
 */
#include "proto/fixed_field.h"

#include <algorithm>
#include <cstring>

namespace kel {

void CopyField(char* field, size_t size, std::string_view text) {
    if (size == 0)
        return;
    const size_t n = std::min(text.size(), size - 1);
    std::memcpy(field, text.data(), n);
    std::memset(field + n, 0, size - n);
}

} // namespace kel
