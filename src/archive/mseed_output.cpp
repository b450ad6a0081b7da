/*
 * Splits each run of samples into records and appends them to one byte vector. Version 2 records
 * are laid out here at a fixed length, while version 3 records come from BuildMseed3Record and end
 * with their data. On both paths a run is first rounded if Steim2 is wanted; then a loop encodes
 * from sample done onward, and the count the encoder took advances done, which gives the next
 * record its start time. Errors come back as text, and out keeps what was appended before them.
 */
#include "archive/mseed_output.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <span>

#include "archive/mseed3_record_builder.h"
#include "archive/steim_encoder.h"
#include "archive/time_text.h"
#include "proto/decode/mseed3.h"
#include "util/text.h"

namespace kel::extract {

namespace {

constexpr int kFixedHeader = 48;
// Blockettes 1000 and 100 fill bytes 48 to 63, so the data start here whether or not the second
// one is present.
constexpr int kDataOffset = 64;
constexpr uint8_t kEncodingFloat32 = 4;
constexpr uint8_t kEncodingSteim2 = 11;

// Short text is padded with spaces and long text is cut to width, so neighbouring fields stay
// untouched.
void PutText(uint8_t* field, std::string_view text, size_t width) {
    std::memset(field, ' ', width);
    std::memcpy(field, text.data(), std::min(text.size(), width));
}

// Shifts give big-endian order on any host: 1000 is written as 3, 232.
void Put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// The rate as factor and multiplier: whole rates and whole periods exactly; any other
// rate also in blockette 100.
struct RateFields {
    // Samples per second when positive, seconds per sample when negative.
    int16_t factor = 0;
    int16_t multiplier = 1;
    // When false, WriteHeader adds blockette 100 and links it from blockette 1000.
    bool exact = true;
};

// 100 gives factor 100 and 0.1 gives -10, both exact. 12.5 gives 13 and 0.3 gives 1, both inexact.
// The 1e-9 allows for periods that miss a whole number only by floating-point error, and the 32767
// limits keep the factor within 16 bits.
RateFields RateOf(double sps) {
    RateFields r;
    if (sps >= 1 && sps <= 32767 && sps == std::floor(sps)) {
        r.factor = static_cast<int16_t>(sps);
    } else if (sps > 0 && sps < 1 && 1 / sps <= 32767 &&
               std::fabs(1 / sps - std::round(1 / sps)) < 1e-9) {
        r.factor = static_cast<int16_t>(-std::lround(1 / sps));
    } else {
        r.factor = static_cast<int16_t>(std::clamp(std::lround(sps), 1L, 32767L));
        r.exact = false;
    }
    return r;
}

// Writes the fixed header and blockettes of a record starting at time with count
// samples.
void WriteHeader(uint8_t* r, const ChannelId& id, int sequence, double time, int count,
                 const RateFields& rate, double sps, uint8_t encoding, int recordLength) {
    // Six digits and the terminator fit in seq; only the digits are copied. After 999999 the
    // remainder starts again at 000000.
    char seq[8];
    std::snprintf(seq, sizeof seq, "%06d", sequence % 1000000);
    std::memcpy(r, seq, 6);
    r[6] = 'D';
    r[7] = ' ';
    PutText(r + 8, id.station, 5);
    PutText(r + 13, id.location == "??" ? "" : id.location, 2);
    PutText(r + 15, id.channel, 3);
    PutText(r + 18, id.network, 2);
    // The fraction goes into the header field that counts ten-thousandths of a second.
    const auto [utc, fraction] = SplitTime(time);
    Put16(r + 20, static_cast<uint16_t>(utc.tm_year + 1900));
    Put16(r + 22, static_cast<uint16_t>(utc.tm_yday + 1));
    r[24] = static_cast<uint8_t>(utc.tm_hour);
    r[25] = static_cast<uint8_t>(utc.tm_min);
    r[26] = static_cast<uint8_t>(utc.tm_sec);
    Put16(r + 28, static_cast<uint16_t>(fraction));
    Put16(r + 30, static_cast<uint16_t>(count));
    Put16(r + 32, static_cast<uint16_t>(rate.factor));
    Put16(r + 34, static_cast<uint16_t>(rate.multiplier));
    // Number of blockettes that follow the fixed header. It must agree with the link at byte 50,
    // where 0 ends the chain.
    r[39] = rate.exact ? 1 : 2;
    Put16(r + 44, kDataOffset);
    Put16(r + 46, kFixedHeader);
    // Blockette 1000 at 48, blockette 100 (the rate as a float) at 56 when needed.
    Put16(r + 48, 1000);
    Put16(r + 50, rate.exact ? 0 : 56);
    r[52] = encoding;
    r[53] = 1; // big-endian
    // The length as a power of two: 12 for 4096, and 9, meaning 512, for any other value.
    r[54] = static_cast<uint8_t>(recordLength == 4096 ? 12 : 9);
    if (!rate.exact) {
        Put16(r + 56, 100);
        Put16(r + 58, 0);
        // The float takes bytes 60 to 63 and so ends right before the data area. Its bits are
        // copied into an integer so that Put32 can order them.
        const float f = static_cast<float>(sps);
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        Put32(r + 60, bits);
    }
}

// Fills rounded with the samples of run rounded to integers. Returns "" or why one does
// not fit a 32-bit integer.
std::string RoundSamples(const TraceRun& run, std::vector<int32_t>& rounded) {
    rounded.clear();
    for (float v : run.samples) {
        const double r = std::nearbyint(static_cast<double>(v));
        // Written as a negated range test so that NaN, which fails every comparison, is refused
        // along with infinities and large values.
        if (!(r >= std::numeric_limits<int32_t>::min() && r <= std::numeric_limits<int32_t>::max()))
            return FormatText("sample %g does not fit a 32-bit integer; use float32", v);
        rounded.push_back(static_cast<int32_t>(r));
    }
    return "";
}

std::string EncodeMseed3(const ChannelId& id, const std::vector<TraceRun>& runs,
                         const MseedOptions& options, std::vector<uint8_t>& out) {
    // The source identifier is built from these codes, so they are checked before anything is
    // appended to out.
    if (id.network.empty())
        return "miniSEED 3 needs a network code: give --network";
    if (id.channel.size() != 3)
        return FormatText("channel %s is not three letters: no FDSN source identifier names it",
                          id.channel.c_str());
    mseed_build::Mseed3RecordSpec spec;
    const std::string location = id.location == "??" ? std::string() : id.location;
    spec.sourceId = "FDSN:" + id.network + "_" + id.station + "_" + location + "_" + id.channel[0] +
                    "_" + id.channel[1] + "_" + id.channel[2];
    spec.encoding = options.format == MseedFormat::kSteim2 ? mseed_build::Mseed3Encoding::kSteim2
                                                           : mseed_build::Mseed3Encoding::kFloat32;
    // Takes header and identifier off the record length, so that a record stays within it. With
    // the 40-byte header and an 18-byte identifier, 512 leaves 454 bytes: 7 Steim frames or 113
    // floats.
    spec.dataBytes =
        options.recordLength - kMseed3FixedHeaderBytes - static_cast<int>(spec.sourceId.size());
    std::vector<int32_t> rounded;
    for (const TraceRun& run : runs) {
        if (options.format == MseedFormat::kSteim2) {
            if (std::string error = RoundSamples(run, rounded); !error.empty())
                return error;
        }
        spec.rateField = run.sps;
        size_t done = 0;
        while (done < run.samples.size()) {
            // Computed from the start of the run each time, so rounding errors do not add up from
            // record to record.
            spec.startTime = run.start + static_cast<double>(done) / run.sps;
            const mseed_build::Mseed3Record record =
                options.format == MseedFormat::kSteim2
                    ? mseed_build::BuildMseed3Record(spec, std::span(rounded).subspan(done))
                    : mseed_build::BuildMseed3Record(spec, std::span(run.samples).subspan(done));
            // Without this return a record that took no samples would leave done unchanged and the
            // loop would not end.
            if (record.samples <= 0)
                return "the samples do not fit the records; use float32";
            out.insert(out.end(), record.bytes.begin(), record.bytes.end());
            done += static_cast<size_t>(record.samples);
        }
    }
    return "";
}

} // namespace

std::string EncodeMseed(const ChannelId& id, const std::vector<TraceRun>& runs,
                        const MseedOptions& options, std::vector<uint8_t>& out) {
    if (options.version == 3)
        return EncodeMseed3(id, runs, options, out);
    const int length = options.recordLength;
    // Counts on across runs, so a new run does not restart the numbering.
    int sequence = options.firstSequence;
    std::vector<int32_t> rounded;
    for (const TraceRun& run : runs) {
        const RateFields rate = RateOf(run.sps);
        if (options.format == MseedFormat::kSteim2) {
            if (std::string error = RoundSamples(run, rounded); !error.empty())
                return error;
        }
        size_t done = 0;
        while (done < run.samples.size()) {
            const size_t at = out.size();
            // The new bytes must be zero: WriteHeader leaves some header fields unset, and unused
            // data space stays as padding. Growing out may move its storage, so r and area are
            // taken afresh for each record.
            out.resize(at + static_cast<size_t>(length), 0);
            uint8_t* r = out.data() + at;
            const std::span<uint8_t> area(r + kDataOffset,
                                          static_cast<size_t>(length - kDataOffset));
            int count = 0;
            uint8_t encoding = kEncodingFloat32;
            if (options.format == MseedFormat::kSteim2) {
                encoding = kEncodingSteim2;
                count = mseed_build::EncodeSteim(mseed_build::SteimLevel::kSteim2,
                                                 std::span(rounded).subspan(done), area, true);
                // Every record takes its first value whole, so this only guards the loop.
                if (count <= 0)
                    return "the samples do not fit Steim2 frames; use float32";
            } else {
                // A 512-byte record has 448 data bytes, room for 112 floats. A run of 300 samples
                // thus gives records of 112, 112 and 76, which at 100 samples per second start 0,
                // 1.12 and 2.24 seconds into the run.
                count = static_cast<int>(std::min(run.samples.size() - done, area.size() / 4));
                for (int i = 0; i < count; ++i) {
                    uint32_t bits;
                    std::memcpy(&bits, &run.samples[done + static_cast<size_t>(i)], 4);
                    Put32(area.data() + 4 * i, bits);
                }
            }
            // Comes after the encoding because the header needs the count, and before done moves
            // on because the start time is that of the record's first sample.
            WriteHeader(r, id, sequence++, run.start + static_cast<double>(done) / run.sps, count,
                        rate, run.sps, encoding, length);
            done += static_cast<size_t>(count);
        }
    }
    return "";
}

} // namespace kel::extract
