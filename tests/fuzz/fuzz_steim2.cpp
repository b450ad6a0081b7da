// Steim2 frames straight from a record: any data area, data offset, record length and
// sample count must decode without reading past the data or writing past the sample area,
// and exactly as the plain reference decoder does.
#include "proto/decode/steim.h"

#include "steim_fuzz_input.h"
#include "support/steim_reference.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kel::fuzz::SteimInput input(data, size);
    if (!input.valid()) {
        return 0;
    }
    const bool ok = kel::DecodeSteim2(input.area(), input.dataOffset(), input.recordLength(),
                                      input.nsamples(), input.samples(), input.bigEndian());
    input.Check(ok);
    input.CompareWith(ok, [&input](std::span<uint8_t> area, std::span<float> samples) {
        return kel::test::ReferenceDecodeSteim2(area, input.dataOffset(), input.recordLength(),
                                                input.nsamples(), samples, input.bigEndian());
    });
    return 0;
}
