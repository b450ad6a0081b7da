// miniSEED output: miniSEED 2 data records of 512 or 4096 bytes with blockette 1000, or
// miniSEED 3 records of at most that length (FDSN source identifier, CRC); the samples as
// Steim2 frames of their rounded values or as float32 (big-endian in 2, little in 3).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/channel_window.h"

namespace kel::extract {

enum class MseedFormat { kSteim2, kFloat32 };

struct MseedOptions {
    int recordLength = 512; // 512 or 4096
    MseedFormat format = MseedFormat::kSteim2;
    int version = 2; // 2 or 3
    // The sequence number of the first miniSEED 2 record (numbers go on from 999999 to 0).
    int firstSequence = 1;
};

// Appends the records of every run of id to out, one run after another, miniSEED 2
// sequence numbers from options.firstSequence. Returns "" or why the samples cannot be
// encoded (a rounded value outside the 32-bit range, a difference Steim2 cannot hold; for
// miniSEED 3 also a channel without a network code or of other than three letters, which
// no FDSN source identifier names).
std::string EncodeMseed(const ChannelId& id, const std::vector<TraceRun>& runs,
                        const MseedOptions& options, std::vector<uint8_t>& out);

} // namespace kel::extract
