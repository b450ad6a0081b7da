// Counting the occurrences of a text, as the tests count log lines and connections.
#pragma once

#include <cstddef>
#include <string_view>

namespace kel::test {

// Returns how often part occurs in text, overlapping occurrences included.
size_t Count(std::string_view text, std::string_view part);

} // namespace kel::test
