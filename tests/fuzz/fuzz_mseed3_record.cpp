// miniSEED 3 records arrive from SeedLink 4 servers: any bytes, whatever their header
// claims, must be checked and decoded without reading past the bytes received or writing
// past the sample block. The CRC would stop almost every mutation at the door, so the first
// byte can ask for it to be made right first, and the checks behind it are reached.
#include "proto/decode/mseed3.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "seed_fuzz_groups.h"
#include "util/crc32c.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > kel::kMaxMseed3RecordLength + 1) {
        return 0;
    }
    static const std::unique_ptr<kel::SampleBlock> block = std::make_unique<kel::SampleBlock>();
    block->kind = kel::ServerKind::kSeed;
    // A heap copy of exactly the bytes received, so that any read past them is caught.
    std::vector<uint8_t> record(data + 1, data + size);
    const int64_t length = kel::Mseed3RecordLength(record);
    if ((data[0] & 1) == 0 && length >= kel::kMseed3FixedHeaderBytes &&
        length <= static_cast<int64_t>(record.size())) {
        std::memset(record.data() + 28, 0, 4);
        const uint32_t crc = kel::Crc32c(std::span(record).first(static_cast<size_t>(length)));
        std::memcpy(record.data() + 28, &crc, 4);
    }
    const bool accepted =
        kel::DecodeMseed3Record(record, *block, kel::fuzz::SeedFuzzGroups().index(), nullptr);
    if (accepted && (block->nsamples < 1 || block->nsamples > kel::kMaxBlockSamples ||
                     !(block->interval > 0) || !(block->tend >= block->tbegin))) {
        std::abort();
    }
    if (block->floatSamplesUsed < 0 || block->floatSamplesUsed > kel::kMaxBlockSamples) {
        std::abort();
    }
    return 0;
}
