// The IPv4 peer of a connected socket, as dotted address or host name.
#pragma once

#include <cstddef>

namespace kel {

// Writes the peer's dotted IPv4 address (at most 15 characters) into buffer. Returns
// buffer; none when size is below 16 (error 10022) or the peer is not an IPv4 address
// that can be read.
char* util_peer_address(int sock, char* buffer, size_t size);

// Writes the peer's host name from a reverse look-up into buffer, or its dotted address
// when the look-up fails. Returns buffer; none when size is below 255 (error 10022) or
// the peer is not an IPv4 address that can be read.
char* util_peer_name(int sock, char* buffer, size_t size);

} // namespace kel
