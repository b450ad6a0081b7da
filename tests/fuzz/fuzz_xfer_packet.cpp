// Xfer data packets come from the server: any body must decode and decompress, or be
// refused, without reading past it or writing past the packet's areas, against a
// configuration of one 16-bit, one 32-bit and one unusable channel.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "proto/xfer/xfer_packet.h"
#include "util/compress.h"
#include "xfer_fuzz_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const auto config = kel::fuzz::MakeXferFuzzConfig();
    static auto packet = std::make_unique<kel::XferPacket>();
    static std::vector<uint8_t> scratch(kel::kXferDataArea);
    const std::vector<uint8_t> body(data, data + size);
    const int error =
        kel::xfer_DecodeWav(body, *config, *packet,
                            std::span<uint8_t, kel::kXferDataArea>(scratch.data(), scratch.size()));
    if (error != 0 || packet->format != 1 || packet->outsideConfig)
        return 0;
    const size_t width = packet->wordSize;
    if ((width != 2 && width != 4) || packet->compression != 0 || packet->nsamples < 0 ||
        static_cast<size_t>(packet->byteCount) != packet->nsamples * width ||
        static_cast<size_t>(packet->byteCount) > kel::kXferDataArea)
        std::abort();
    // Difference-coded data: the samples are the reference decoder's, in the word size.
    const uint16_t compression = static_cast<uint16_t>(body[16] << 8 | body[17]);
    if (compression == 1 && packet->nsamples > 0) {
        const size_t coded =
            static_cast<size_t>(body[22] << 24 | body[23] << 16 | body[24] << 8 | body[25]);
        std::vector<int32_t> reference(static_cast<size_t>(packet->nsamples));
        if (kel::DecodeDiffVarints32(reference.data(), body.data() + 26, coded, packet->nsamples) !=
            packet->nsamples)
            std::abort();
        for (int i = 0; i < packet->nsamples; ++i) {
            const int32_t got = width == 2 ? reinterpret_cast<const int16_t*>(packet->data)[i]
                                           : reinterpret_cast<const int32_t*>(packet->data)[i];
            const int32_t want = width == 2 ? static_cast<int16_t>(reference[i]) : reference[i];
            if (got != want)
                std::abort();
        }
    }
    return 0;
}
