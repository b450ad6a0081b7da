/*
 * Turns the payload of a time-series frame into a header and samples. IsiUnpackGenericTS comes
 * first: it fills the header and points data into the payload. IsiConvertPacket then either swaps
 * those bytes in place or decodes the differences into the converted packet's own area. The
 * converted data therefore may lie in the payload buffer and lasts no longer than that buffer's
 * contents. A refusal returns false with its code left as the last error.
 */
#include "proto/isi/isi_packet.h"

#include <cstring>

#include "util/compress.h"
#include "util/last_error.h"
#include "util/pack.h"
#include "util/swap.h"

namespace kel {

namespace {

// Copies a code of width bytes from the wire, up to its first zero byte.
template <size_t N> void GetCode(const uint8_t* source, size_t width, char (&field)[N]) {
    // At most N - 1 characters are copied over a zeroed field, so the text ends in a zero even
    // when the wire code fills its whole width, such as 7 station bytes in char[8].
    static_assert(N > 0);
    std::memset(field, 0, N);
    for (size_t i = 0; i < width && i < N - 1 && source[i] != 0; ++i)
        field[i] = static_cast<char>(source[i]);
}

bool Refuse(int code) {
    util_set_last_error(code);
    return false;
}

// Decodes the difference-coded samples of raw behind a raw header of headerBytes, which is
// copied first; samples are stored big-endian after it when headerBytes is above 0.
bool DecodeDiffs(const IsiRawPacket& raw, IsiConvertedPacket& converted, size_t headerBytes) {
    const IsiPacketHeader& in = raw.header;
    // Tested before the subtraction, which is unsigned and would wrap to a huge coded length.
    if (in.nbytes < headerBytes)
        return Refuse(kUtilInvalidArgument);
    const size_t coded = in.nbytes - headerBytes;
    // Every coded value takes at least one byte: this bounds what a count may ask for.
    if (in.nsamp > coded)
        return Refuse(kUtilInvalidArgument);
    const size_t n = in.nsamp;
    // Counts 32-bit words, with the header rounded up to whole ones: 60 header bytes and 100
    // samples need 15 + 100 = 115 words.
    const size_t words = (headerBytes + 3) / 4 + n;
    if (converted.area.size() < words)
        converted.area.resize(words);
    uint8_t* out = reinterpret_cast<uint8_t*>(converted.area.data());
    // An empty packet leaves the area unallocated: no copy from or into nothing.
    if (headerBytes > 0)
        std::memcpy(out, raw.data, headerBytes);
    int32_t* samples = converted.area.data() + (headerBytes + 3) / 4;
    if (n > 0 && DecodeDiffVarints32(samples, raw.data + headerBytes, coded, static_cast<int>(n)) !=
                     static_cast<int>(n))
        return Refuse(kUtilInvalidArgument);
    if (headerBytes > 0) {
        // Keep the values right behind the copied header, in network order.
        uint8_t* p = out + headerBytes;
        // With headers of 60 or 64 bytes, p and samples[i] are the same four bytes, so each value
        // is read before its place is overwritten.
        for (size_t i = 0; i < n; ++i) {
            uint32_t value = static_cast<uint32_t>(samples[i]);
            p += util_put32(p, value);
        }
    }
    // The raw header is copied first, then the fields that decoding changed are replaced: 100
    // samples behind 60 header bytes give nbytes 460. byteOrder is still the raw one here.
    converted.header = in;
    converted.data = headerBytes > 0 ? out : reinterpret_cast<const uint8_t*>(samples);
    converted.header.nbytes = static_cast<uint32_t>(headerBytes + 4 * n);
    converted.header.compression = kIsiCompressNone;
    return true;
}

bool Swap(IsiRawPacket& raw, size_t width) {
    const IsiPacketHeader& h = raw.header;
    // The product is taken in 64 bits: 0x40000000 samples of width 4 would wrap to 0 in 32 bits
    // and pass the check.
    if (static_cast<uint64_t>(h.nsamp) * width > h.nbytes)
        return Refuse(kUtilInvalidArgument);
    if (width == 2)
        util_swap16_array(reinterpret_cast<uint16_t*>(raw.data), h.nsamp);
    else if (width == 4)
        util_swap32_array(reinterpret_cast<uint32_t*>(raw.data), h.nsamp);
    else
        util_swap64_array(reinterpret_cast<uint64_t*>(raw.data), h.nsamp);
    return true;
}

bool ConvertUncompressed(IsiRawPacket& raw, IsiConvertedPacket& converted) {
    IsiPacketHeader& h = raw.header;
    if (h.byteOrder != 0) {
        switch (h.dataType) {
        case 1:
        case 5:
        case 6:
            break;
        case 2:
            if (!Swap(raw, 2))
                return false;
            break;
        case 3:
            if (!Swap(raw, 4))
                return false;
            break;
        case 4:
            if (!Swap(raw, 8))
                return false;
            break;
        default:
            if (h.dataType < 11 || h.dataType > 18)
                return Refuse(kUtilInvalidArgument);
            break;
        }
        // The swap changed the raw bytes themselves, so the raw header is updated too; converting
        // the same packet again then swaps nothing. Types 11 to 18 pass through untouched and keep
        // their byteOrder.
        if (h.dataType < 11)
            h.byteOrder = 0;
    }
    converted.header = h;
    converted.data = raw.data;
    return true;
}

} // namespace

bool IsiUnpackGenericTS(std::span<uint8_t> payload, IsiRawPacket& packet) {
    if (payload.size() < kIsiGenericTsHeaderBytes)
        return Refuse(kUtilInvalidArgument);
    const uint8_t* p = payload.data();
    IsiPacketHeader& h = packet.header;
    GetCode(p, 7, h.station);
    GetCode(p + 7, 3, h.channel);
    GetCode(p + 10, 2, h.location);
    uint16_t word = 0;
    util_get16(p + 12, &word);
    // Read unsigned, then made signed, because IsiSampleInterval chooses its formula by the signs
    // of factor and multiplier.
    h.factor = static_cast<int16_t>(word);
    util_get16(p + 14, &word);
    h.multiplier = static_cast<int16_t>(word);
    util_get_double(p + 16, &h.tofs);
    util_get_double(p + 26, &h.tols);
    util_get32(p + 52, &h.nsamp);
    util_get32(p + 56, &h.nbytes);
    h.compression = p[60];
    h.dataType = p[61];
    h.byteOrder = p[62];
    h.sampleSize = p[63];
    // The size check at the top keeps this subtraction from wrapping. A payload of 564 bytes
    // leaves room for 500, so an nbytes of 501 is refused; the header stays filled in, and
    // isiReadGenericTS quotes nbytes from it.
    if (h.nbytes > payload.size() - kIsiGenericTsHeaderBytes)
        return Refuse(kUtilInvalidArgument);
    packet.data = payload.data() + kIsiGenericTsHeaderBytes;
    return true;
}

bool IsiConvertPacket(IsiRawPacket& raw, IsiConvertedPacket& converted) {
    if (raw.header.compression == kIsiCompressNone)
        return ConvertUncompressed(raw, converted);
    if (raw.header.compression != kIsiCompressDiffs)
        return Refuse(kIsiNotSupported);
    switch (raw.header.dataType) {
    case kIsiInt32:
        if (!DecodeDiffs(raw, converted, 0))
            return false;
        // Without a copied header DecodeDiffs leaves the samples in host order, so the byte order
        // taken over from the raw header no longer applies.
        converted.header.byteOrder = 0;
        return true;
    case 11:
    case 13:
    case 14:
    case 16:
        return DecodeDiffs(raw, converted, 60);
    case 12:
        // The length test guards the read of byte 56. A packet too short for it goes on to
        // DecodeDiffs, which refuses anything under 64 bytes.
        if (raw.header.nbytes > 56 && (raw.data[56] & 0x33) != 0)
            return Refuse(kIsiNotSupported);
        return DecodeDiffs(raw, converted, 64);
    case 15:
        return DecodeDiffs(raw, converted, 64);
    default:
        return Refuse(kIsiNotSupported);
    }
}

double IsiSampleInterval(int factor, int multiplier) {
    if (factor == 0 || multiplier == 0)
        return 0;
    if (factor > 0 && multiplier > 0)
        return static_cast<double>(multiplier) / factor;
    if (factor > 0)
        return static_cast<double>(-multiplier) / factor;
    // A negative factor counts seconds per sample: factor -10 with multiplier 1 gives 10 seconds.
    if (multiplier > 0)
        return static_cast<double>(-factor) / multiplier;
    return static_cast<double>(factor) / multiplier;
}

} // namespace kel
