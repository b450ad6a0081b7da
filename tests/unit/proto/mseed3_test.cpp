/*
 * Checks the way from a miniSEED 3 record to a filled sample block: the CRC-32C over the record,
 * the split of the source identifier into codes, and DecodeMseed3Record, which uses both and also
 * matches the codes against the requested groups. Good records come from a builder. Bad ones are
 * good records with a few bytes changed, and their CRC is computed again where the decoder has to
 * get past the checksum to reach the fault.
 */
#include "proto/decode/mseed3.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "archive/mseed3_record_builder.h"
#include "config/group_list.h"
#include "proto/decode/source_id.h"
#include "support/group_setup.h"
#include "support/log_capture.h"
#include "support/recording_status.h"
#include "util/crc32c.h"

namespace kel {
namespace {

using mseed_build::BuildMseed3Record;
using mseed_build::Mseed3Encoding;
using mseed_build::Mseed3RecordSpec;

// A sine with a small sawtooth from -3 to 3 on top, so neighbouring differences vary in size and
// sign. The first value is -3: the sine is 0 and the sawtooth is at its lowest.
std::vector<int32_t> Signal(int count, int32_t amplitude) {
    std::vector<int32_t> values;
    for (int i = 0; i < count; ++i) {
        values.push_back(static_cast<int32_t>(amplitude * std::sin(i * 0.05)) + (i % 7) - 3);
    }
    return values;
}

TEST(Crc32cTest, MatchesTheCheckValueAndContinues) {
    const std::string text = "123456789";
    const auto bytes = std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    // The well-known CRC-32C check value for the digits 1 to 9.
    EXPECT_EQ(Crc32c(bytes), 0xE3069283u);
    // The second argument is the CRC so far: 1234 first and then 56789 must give the same as one
    // pass over both.
    EXPECT_EQ(Crc32c(bytes.subspan(4), Crc32c(bytes.first(4))), 0xE3069283u);
    EXPECT_EQ(Crc32c({}), 0u);
}

TEST(SourceIdTest, MapsIdentifiersToSeedCodesOrSaysWhyNot) {
    struct Case {
        const char* identifier;
        const char* network;
        const char* station;
        const char* location;
        // Where this is null, the other codes in the row are not compared.
        const char* channel; // null: refused
    };
    const Case cases[] = {
        {"FDSN:XX_ABC_00_B_H_Z", "XX", "ABC", "00", "BHZ"},
        {"FDSN:XX_ABC__B_H_Z", "XX", "ABC", "", "BHZ"},
        {"FDSN:XX1234_LONGSTA_LOC_H_H_N", "XX1234", "LONGSTA", "LOC", "HHN"},
        {"FDSN:XX_ABC_00_BH_H_Z", "", "", "", nullptr},     // band of two characters
        {"FDSN:XX_ABC_00_B_H_", "", "", "", nullptr},       // no subsource
        {"FDSN:XX_ABC_00_B_H", "", "", "", nullptr},        // five fields
        {"FDSN:XX_ABC_00_B_H_Z_Q", "", "", "", nullptr},    // seven fields
        {"XFDSN:XX_ABC_00_B_H_Z", "", "", "", nullptr},     // another scheme
        {"FDSN:_ABC_00_B_H_Z", "", "", "", nullptr},        // no network
        {"FDSN:XX_ABCDEFGH_00_B_H_Z", "", "", "", nullptr}, // station of eight
        {"", "", "", "", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.identifier);
        const SeedCodes codes = ParseSourceId(c.identifier);
        if (c.channel == nullptr) {
            EXPECT_NE(codes.refusal, nullptr);
            continue;
        }
        ASSERT_EQ(codes.refusal, nullptr) << codes.refusal;
        EXPECT_EQ(codes.network, c.network);
        EXPECT_EQ(codes.station, c.station);
        EXPECT_EQ(codes.location, c.location);
        EXPECT_EQ(std::string(codes.channel), c.channel);
    }
}

class DecodeMseed3Test : public testing::Test {
protected:
    void SetUp() override {
        block_ = std::make_unique<SampleBlock>();
        block_->kind = ServerKind::kSeed;
        test::AddGroup(groups_, "ABC", "00", "XX", {"BHZ", "BHN"});
        test::AddGroup(groups_, "DEF", "??", "??", {"HHZ"});
    }

    // Passing no refusal is allowed, for tests that care about the return value alone.
    bool Decode(std::vector<uint8_t>& record, SeedRefusal* refusal = nullptr) {
        return DecodeMseed3Record(record, *block_, groups_.index(), &status_, refusal);
    }

    // Samples arrive as floats whatever the encoding of the record, so one helper serves every
    // case.
    std::vector<float> Samples() const {
        return {block_->floatSamples, block_->floatSamples + block_->nsamples};
    }

    GroupList groups_;
    std::unique_ptr<SampleBlock> block_;
    test::RecordingStatus status_;
    test::LogCapture log_{"INFO"};
};

TEST_F(DecodeMseed3Test, DecodesEveryEncodingWithItsCodesTimesAndRate) {
    struct Case {
        Mseed3Encoding encoding;
        int32_t amplitude;
        int dataBytes;
    };
    // Each amplitude suits its encoding: 30000 plus the sawtooth fits 16 bits, and values near 2
    // to the power 23 are still whole numbers that a 32-bit float holds exactly. That is why the
    // samples can be compared for equality below.
    const Case cases[] = {
        {Mseed3Encoding::kSteim2, 3000, 448},     {Mseed3Encoding::kSteim1, 3000, 448},
        {Mseed3Encoding::kInt16, 30000, 400},     {Mseed3Encoding::kInt32, 1 << 23, 400},
        {Mseed3Encoding::kFloat32, 1 << 23, 400}, {Mseed3Encoding::kFloat64, 1 << 23, 800},
        {Mseed3Encoding::kSteim2, 3000, 4032}, // a long record
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "encoding " << static_cast<int>(c.encoding) << ", "
                                        << c.dataBytes << " bytes");
        // More values than a record takes: 400 bytes hold at most 200 samples of 16 bits or 100 of
        // 32 bits. The count that went in comes back in record.samples.
        const std::vector<int32_t> values = Signal(2000, c.amplitude);
        Mseed3RecordSpec spec;
        spec.sourceId = "FDSN:XX_ABC_00_B_H_N";
        spec.encoding = c.encoding;
        spec.dataBytes = c.dataBytes;
        spec.startTime = 1700000000.123456789;
        spec.rateField = 40;
        // Extra headers sit between the identifier and the data, so the decoder has to step over
        // them to find the first sample.
        spec.extraHeaders = R"({"FDSN":{"Time":{"Quality":100}}})";
        mseed_build::Mseed3Record record = BuildMseed3Record(spec, values);
        ASSERT_GT(record.samples, 50);
        ASSERT_TRUE(Decode(record.bytes)) << (status_.lines.empty() ? "" : status_.lines.back());
        EXPECT_EQ(FieldText(block_->network), "XX");
        EXPECT_EQ(FieldText(block_->station), "ABC");
        EXPECT_EQ(FieldText(block_->lcode), "00");
        EXPECT_EQ(FieldText(block_->channel), "BHN");
        EXPECT_EQ(block_->nsamples, record.samples);
        // At this size a double resolves about 0.24 microseconds, so the nanoseconds of the start
        // time cannot survive exactly.
        EXPECT_NEAR(block_->tbegin, 1700000000.123456789, 1e-6);
        EXPECT_DOUBLE_EQ(block_->interval, 0.025);
        // Here the end lies one interval past the last sample: 100 samples at 40 a second give 2.5
        // s, not 2.475 s.
        EXPECT_DOUBLE_EQ(block_->tend, block_->tbegin + record.samples / 40.0);
        EXPECT_EQ(Samples(), std::vector<float>(values.begin(), values.begin() + record.samples));
    }
    EXPECT_TRUE(status_.lines.empty());
}

TEST_F(DecodeMseed3Test, ANegativeRateFieldIsAPeriodAndAnEmptyLocationMatchesNone) {
    Mseed3RecordSpec spec;
    spec.sourceId = "FDSN:XX_DEF__H_H_Z";
    spec.rateField = -10.0; // one sample every ten seconds
    mseed_build::Mseed3Record record = BuildMseed3Record(spec, Signal(100, 500));
    ASSERT_TRUE(Decode(record.bytes));
    EXPECT_EQ(FieldText(block_->lcode), "??");
    EXPECT_DOUBLE_EQ(block_->interval, 10.0);
}

TEST_F(DecodeMseed3Test, RefusesBrokenOrForeignRecordsWithALine) {
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas in the table cannot capture anything.
        void (*spoil)(std::vector<uint8_t>&);
        // False where the damage itself is to be found: the flipped bit must fail the CRC, and the
        // shortened record must be caught by its length before the CRC is looked at.
        bool resealed; // the CRC is computed again after the change
        SeedRefusal refusal;
        const char* line; // part of the status line; null: none expected
    };
    const Case cases[] = {
        {"one data bit flipped", [](std::vector<uint8_t>& r) { r.back() ^= 1; }, false,
         SeedRefusal::kUndecodable, "wrong CRC"},
        {"version 2", [](std::vector<uint8_t>& r) { r[2] = 2; }, true, SeedRefusal::kUndecodable,
         "Not a miniSEED 3 record"},
        {"cut short", [](std::vector<uint8_t>& r) { r.resize(r.size() - 1); }, false,
         SeedRefusal::kUndecodable, "larger than the packet"},
        {"a two-letter band",
         [](std::vector<uint8_t>& r) {
             // The identifier starts at offset 40, behind the fixed header, and its length is the
             // byte at 33. The new one has 21 characters instead of 20, so the length byte must
             // follow, or every later offset would be wrong.
             const std::string id = "FDSN:XX_ABC_00_BH_H_Z";
             r.erase(r.begin() + 40, r.begin() + 40 + r[33]);
             r.insert(r.begin() + 40, id.begin(), id.end());
             r[33] = static_cast<uint8_t>(id.size());
         },
         true, SeedRefusal::kUndecodable, "band, source and subsource"},
        {"a channel nobody asked for", [](std::vector<uint8_t>& r) { r[40 + r[33] - 1] = 'E'; },
         true, SeedRefusal::kNotRequested, "Not found requested"},
        {"more samples than the data hold",
         [](std::vector<uint8_t>& r) {
             // The sample count is at offset 24. A thousand more 32-bit samples would need 4000
             // bytes that the record does not have.
             uint32_t count;
             std::memcpy(&count, r.data() + 24, 4);
             count += 1000;
             std::memcpy(r.data() + 24, &count, 4);
         },
         true, SeedRefusal::kUndecodable, "Incorrect data in miniSEED 3"},
        {"an unknown encoding", [](std::vector<uint8_t>& r) { r[15] = 100; }, true,
         SeedRefusal::kUndecodable, "encoding 100"},
        {"hour 24", [](std::vector<uint8_t>& r) { r[12] = 24; }, true, SeedRefusal::kUndecodable,
         nullptr},
        {"no sample rate", [](std::vector<uint8_t>& r) { std::memset(r.data() + 16, 0, 8); }, true,
         SeedRefusal::kUndecodable, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mseed3RecordSpec spec;
        spec.sourceId = "FDSN:XX_ABC_00_B_H_Z";
        spec.encoding = Mseed3Encoding::kInt32;
        mseed_build::Mseed3Record record = BuildMseed3Record(spec, Signal(50, 1000));
        c.spoil(record.bytes);
        if (c.resealed && record.bytes.size() >= 40) {
            // The CRC is taken over the whole record with its own four bytes at offset 28 set to
            // zero, and is then stored there.
            std::memset(record.bytes.data() + 28, 0, 4);
            const uint32_t crc = Crc32c(record.bytes);
            std::memcpy(record.bytes.data() + 28, &crc, 4);
        }
        // Lines of the previous case must not satisfy the check on the last line.
        status_.lines.clear();
        SeedRefusal refusal = SeedRefusal::kNone;
        EXPECT_FALSE(Decode(record.bytes, &refusal));
        EXPECT_EQ(refusal, c.refusal);
        if (c.line != nullptr) {
            ASSERT_FALSE(status_.lines.empty());
            EXPECT_NE(status_.lines.back().find(c.line), std::string::npos) << status_.lines.back();
        }
    }
}

TEST_F(DecodeMseed3Test, ANonFiniteFloatSampleRefusesTheRecord) {
    Mseed3RecordSpec spec;
    spec.sourceId = "FDSN:XX_ABC_00_B_H_Z";
    spec.encoding = Mseed3Encoding::kFloat32;
    mseed_build::Mseed3Record record = BuildMseed3Record(spec, Signal(20, 100));
    const float nan = NAN;
    // The data end the record, so its last four bytes are the last float sample.
    std::memcpy(record.bytes.data() + record.bytes.size() - 4, &nan, 4);
    // Sealed again, so that the refusal comes from the sample and not from the checksum.
    std::memset(record.bytes.data() + 28, 0, 4);
    const uint32_t crc = Crc32c(record.bytes);
    std::memcpy(record.bytes.data() + 28, &crc, 4);
    EXPECT_FALSE(Decode(record.bytes));
}

} // namespace
} // namespace kel
