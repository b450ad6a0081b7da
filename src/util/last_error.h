// The util library's error variable: one integer per thread, holding the socket-style
// code of the last failure (10022 invalid argument, 2 host not found, and the codes the
// socket layer maps from errno).
#pragma once

namespace kel {

inline constexpr int kUtilInvalidArgument = 10022;
inline constexpr int kUtilHostNotFound = 2;

// Returns the last error code set on this thread (0 when none was set).
int util_last_error();

// Sets this thread's error code.
void util_set_last_error(int code);

} // namespace kel
