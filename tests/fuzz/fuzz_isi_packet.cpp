// Generic time-series packets come from ISI servers: unpacking and conversion must stay
// inside the payload and the converted area whatever the header claims, and a packet that
// converts to 32-bit integers must really hold that many.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "proto/isi/isi_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // In 32-bit words as the session's receive buffer, of exactly the bytes given.
    std::vector<int32_t> words((size + 3) / 4);
    if (size > 0)
        std::memcpy(words.data(), data, size);
    uint8_t* bytes = reinterpret_cast<uint8_t*>(words.data());
    kel::IsiRawPacket raw;
    if (!kel::IsiUnpackGenericTS({bytes, size}, raw))
        return 0;
    if (raw.data + raw.header.nbytes > bytes + size)
        std::abort();
    kel::IsiConvertedPacket converted;
    if (!kel::IsiConvertPacket(raw, converted))
        return 0;
    const auto* begin = converted.data;
    const size_t length = converted.header.nbytes;
    const auto* area = reinterpret_cast<const uint8_t*>(converted.area.data());
    const bool inPayload = begin >= bytes && begin + length <= bytes + size;
    const bool inArea = begin >= area && begin + length <= area + converted.area.size() * 4;
    if (!inPayload && !inArea)
        std::abort();
    if (raw.header.compression == kel::kIsiCompressDiffs && raw.header.dataType == kel::kIsiInt32 &&
        length != 4ull * converted.header.nsamp)
        std::abort();
    // Reading every converted byte must stay inside the buffer it lies in.
    volatile uint8_t sum = 0;
    for (size_t i = 0; i < length; ++i)
        sum = sum + begin[i];
    (void)kel::IsiSampleInterval(converted.header.factor, converted.header.multiplier);
    return 0;
}
