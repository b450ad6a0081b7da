// Reads data files back and checks them against their FILELIST rows: every row's
// samples, read at its FOFF for TQTY x SPS samples, must be the samples that were
// handed in for the row's time span.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "support/db_backends.h"

namespace kel::test {

// Returns count little-endian floats of path from byte offset; fewer when the file
// ends before.
std::vector<float> ReadSamples(const std::string& path, int64_t offset, size_t count);

// The samples handed in for one channel: sample k lies at t0 + k / sps.
struct ReferenceSeries {
    double t0 = 0;
    double sps = 0;
    std::vector<float> samples;
};

// Checks every row against reference (rows of other channels must be filtered out
// by the caller); with requireAll, every reference sample must be covered by exactly
// one row. Returns "" or a description of the first disagreement.
std::string VerifyIndexAgainstFiles(const std::vector<IndexRow>& rows, const std::string& dataDir,
                                    const ReferenceSeries& reference, bool requireAll);

} // namespace kel::test
