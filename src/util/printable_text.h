// Texts that came from a server, made safe to show: a log line, a terminal, the window and
// the status page see printable ASCII only.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kel {

// Returns text with every byte outside printable ASCII (0x20 to 0x7E) written as a hex
// escape of four characters ("\x1b", lower-case digits), so that no byte can move a
// terminal's cursor, ring its bell, start a new line or make a text invalid UTF-8; at most
// maxLength bytes, cut before the first byte whose escape would not fit.
std::string PrintableText(std::string_view text, size_t maxLength = std::string::npos);

} // namespace kel
