// CSV output: one line per sample, "ISO time,value", after a header line.
#pragma once

#include <cstdio>
#include <vector>

#include "archive/channel_window.h"

namespace kel::extract {

// Writes the samples of runs to out; a value is written with enough digits to read
// back the same float. Returns whether every write succeeded.
bool WriteCsv(std::FILE* out, const std::vector<TraceRun>& runs);

} // namespace kel::extract
