/*
 * Counts matches by repeated searching.
 */
#include "support/text_count.h"

namespace kel::test {

size_t Count(std::string_view text, std::string_view part) {
    size_t n = 0;
    // Advancing one character keeps overlaps: "aa" in "aaa" counts 2.
    for (size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

} // namespace kel::test
