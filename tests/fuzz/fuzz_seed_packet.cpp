// miniSEED records arrive from seed and liss servers: any bytes, whatever their header
// claims, must be checked and decoded without reading past the bytes received or writing
// past the sample block.
#include "proto/decode/mseed.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "seed_fuzz_groups.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    // The first byte chooses the server type: a SeedLink packet or a bare LISS record.
    static const std::unique_ptr<kel::SampleBlock> block = std::make_unique<kel::SampleBlock>();
    block->kind = data[0] & 1 ? kel::ServerKind::kSeed : kel::ServerKind::kLiss;
    // A heap copy of exactly the bytes received, so that any read past them is caught.
    std::vector<uint8_t> packet(data + 1, data + size);
    // The length a SeedLink reader takes from the record's first bytes.
    const int length = kel::SeedRecordLength(packet);
    if (length != 0 && (length < kel::kMinSeedRecordLength || length > kel::kMaxSeedRecordLength ||
                        (length & (length - 1)) != 0)) {
        std::abort();
    }
    const bool accepted =
        kel::DecodeSeedPacket(packet, *block, kel::fuzz::SeedFuzzGroups().index(), nullptr);
    if (accepted && (block->nsamples < 1 || block->nsamples > kel::kMaxBlockSamples)) {
        std::abort();
    }
    if (block->floatSamplesUsed < 0 || block->floatSamplesUsed > kel::kMaxBlockSamples) {
        std::abort();
    }
    return 0;
}
