// Start-up and shutdown of the logger process.
#pragma once

namespace kel {

// Runs the logger without a window; returns the process exit status.
int RunHeadless(int argc, char** argv);

} // namespace kel
