// The miniSEED 3 decoder and builder against the field's reference library: records the
// library writes decode to its samples, records the builder writes parse in the library,
// and a damaged record the decoder takes is one the library takes with the same samples.
#include <gtest/gtest.h>

#include <libmseed.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "archive/mseed3_record_builder.h"
#include "archive/mseed_output.h"
#include "config/group_list.h"
#include "proto/decode/mseed3.h"
#include "support/group_setup.h"
#include "support/log_capture.h"

namespace kel {
namespace {

using mseed_build::Mseed3Encoding;

// A double near 1.7e9 seconds has a step of about 0.24 microseconds, so the last digits of this
// time can't survive in tbegin; the decode test therefore compares times to 1e-6.
constexpr int64_t kStartNs = 1'700'000'000'123'456'789LL;

// The fixed seed gives the same values on every run: a sine with a period of about 209 samples
// plus noise from -5 to 5. No value exceeds amplitude + 5 in size, which the table of encodings
// relies on.
std::vector<int32_t> Signal(int count, int32_t amplitude) {
    std::vector<int32_t> values;
    std::mt19937 random(7);
    for (int i = 0; i < count; ++i) {
        values.push_back(static_cast<int32_t>(amplitude * std::sin(i * 0.03)) +
                         static_cast<int32_t>(random() % 11) - 5);
    }
    return values;
}

struct Packed {
    std::vector<std::vector<uint8_t>> records;
};

// msr3_pack calls this for each finished record. The bytes are copied because the buffer stays the
// library's own.
void KeepRecord(char* record, int length, void* handlerData) {
    auto* packed = static_cast<Packed*>(handlerData);
    packed->records.emplace_back(record, record + length);
}

// The records the library packs of values in encoding, record length reclen.
std::vector<std::vector<uint8_t>> LibraryRecords(const std::vector<int32_t>& values,
                                                 int8_t encoding, int reclen, double samprate) {
    MS3Record* msr = msr3_init(nullptr);
    std::strcpy(msr->sid, "FDSN:XX_ABC_00_B_H_Z");
    msr->formatversion = 3;
    msr->reclen = reclen;
    msr->encoding = encoding;
    msr->starttime = kStartNs;
    msr->samprate = samprate;
    msr->pubversion = 1;
    // All three copies live until the function returns, since datasamples points into one of them
    // while the library packs. The sample type has to match the encoding: floats for FLOAT32,
    // doubles for FLOAT64, and 32-bit integers for INT16, INT32 and both Steim encodings.
    std::vector<float> floats(values.begin(), values.end());
    std::vector<double> doubles(values.begin(), values.end());
    std::vector<int32_t> integers = values;
    if (encoding == DE_FLOAT32) {
        msr->datasamples = floats.data();
        msr->sampletype = 'f';
    } else if (encoding == DE_FLOAT64) {
        msr->datasamples = doubles.data();
        msr->sampletype = 'd';
    } else {
        msr->datasamples = integers.data();
        msr->sampletype = 'i';
    }
    msr->numsamples = static_cast<int64_t>(values.size());
    Packed packed;
    int64_t count = 0;
    // MSF_FLUSHDATA also packs the last, partly filled record. Without it the tail of values would
    // stay unpacked and count would fall short of values.size().
    const int records = msr3_pack(msr, KeepRecord, &packed, &count, MSF_FLUSHDATA, 0);
    // The samples belong to a vector here, and msr3_free would release whatever datasamples points
    // to, so the pointer is cleared first.
    msr->datasamples = nullptr;
    msr3_free(&msr);
    // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
    // returns a value.
    EXPECT_GT(records, 0);
    EXPECT_EQ(count, static_cast<int64_t>(values.size()));
    return packed.records;
}

// The library's latest message, shown when it refuses a record.
std::string libraryMessage;
void Quiet(const char* message) {
    libraryMessage = message;
}

// Decode fills the one block_ that the fixture holds, so a test has to compare a record's samples
// before it decodes the next record.
class Mseed3ReferenceTest : public testing::Test {
protected:
    void SetUp() override {
        // The library's warnings about the damaged records would fill the test output.
        ms_loginit(Quiet, nullptr, Quiet, nullptr);
        block_ = std::make_unique<SampleBlock>();
        block_->kind = ServerKind::kSeed;
        // These are the codes in the source id of LibraryRecords, XX_ABC_00_B_H_Z, because Decode
        // hands the decoder this group list's index.
        test::AddGroup(groups_, "ABC", "00", "XX", {"BHZ"});
    }

    // The decoder gets the record by non-const reference, so a test that needs the bytes
    // afterwards passes a copy, as the damage test does.
    bool Decode(std::vector<uint8_t>& record) {
        return DecodeMseed3Record(record, *block_, groups_.index(), nullptr);
    }

    GroupList groups_;
    std::unique_ptr<SampleBlock> block_;
    test::LogCapture log_{"INFO"};
};

struct EncodingCase {
    int8_t library;
    int32_t amplitude;
    int reclen;
};

// Amplitudes stay where the encoding and a float are exact: 30000 + 5 fits 16 bits, and 2^22 + 5
// lies below 2^24, up to which a float holds every integer. The Steim2 rows vary the size of the
// differences between neighbours: about 20 at most for amplitude 300, about 910 for 30000 and
// about 31500 for 2^20, which need 6, 15 and 30 bits.
const EncodingCase kEncodings[] = {
    {DE_STEIM2, 30000, 512},  {DE_STEIM1, 30000, 512},    {DE_INT16, 30000, 512},
    {DE_INT32, 1 << 22, 512}, {DE_FLOAT32, 1 << 22, 512}, {DE_FLOAT64, 1 << 22, 1024},
    {DE_STEIM2, 300, 4096},   {DE_STEIM2, 1 << 20, 256},
};

TEST_F(Mseed3ReferenceTest, RecordsTheLibraryWritesDecodeToItsSamples) {
    for (const EncodingCase& c : kEncodings) {
        SCOPED_TRACE(testing::Message() << "encoding " << int{c.library} << ", " << c.reclen);
        const std::vector<int32_t> values = Signal(5000, c.amplitude);
        // Counts the samples of the records decoded so far, so it is both the index of this
        // record's first value and its time offset: at next = 400 the record must start 10 s after
        // kStartNs.
        size_t next = 0;
        for (std::vector<uint8_t>& record : LibraryRecords(values, c.library, c.reclen, 40.0)) {
            ASSERT_TRUE(Decode(record));
            EXPECT_EQ(FieldText(block_->channel), "BHZ");
            EXPECT_EQ(FieldText(block_->lcode), "00");
            EXPECT_NEAR(block_->tbegin, kStartNs * 1e-9 + static_cast<double>(next) / 40.0, 1e-6);
            // Has to hold before the loop, which indexes values by next + i.
            ASSERT_LE(next + static_cast<size_t>(block_->nsamples), values.size());
            for (int i = 0; i < block_->nsamples; ++i) {
                ASSERT_EQ(block_->floatSamples[i], static_cast<float>(values[next + i]))
                    << "sample " << next + i;
            }
            next += static_cast<size_t>(block_->nsamples);
        }
        // Catches samples missing at the end, which the comparisons inside the loop can't notice.
        EXPECT_EQ(next, values.size());
    }
}

TEST_F(Mseed3ReferenceTest, RecordsTheBuilderWritesParseInTheLibrary) {
    const Mseed3Encoding encodings[] = {Mseed3Encoding::kSteim2,  Mseed3Encoding::kSteim1,
                                        Mseed3Encoding::kInt16,   Mseed3Encoding::kInt32,
                                        Mseed3Encoding::kFloat32, Mseed3Encoding::kFloat64};
    for (const Mseed3Encoding encoding : encodings) {
        SCOPED_TRACE(testing::Message() << "encoding " << static_cast<int>(encoding));
        const std::vector<int32_t> values = Signal(1000, 20000);
        mseed_build::Mseed3RecordSpec spec;
        spec.sourceId = "FDSN:XX_ABC_00_B_H_Z";
        spec.encoding = encoding;
        // A quarter second is exact in a double, so the start time can be compared to the
        // nanosecond below.
        spec.startTime = 1700000000.25;
        spec.rateField = -0.5; // a period: two samples a second
        spec.extraHeaders = R"({"FDSN":{"Time":{"Quality":80}}})";
        const mseed_build::Mseed3Record record = mseed_build::BuildMseed3Record(spec, values);
        MS3Record* msr = nullptr;
        // MSF_UNPACKDATA fills datasamples, and MSF_VALIDATECRC makes the library check the CRC
        // that the builder stored.
        ASSERT_EQ(msr3_parse(reinterpret_cast<const char*>(record.bytes.data()),
                             record.bytes.size(), &msr, MSF_UNPACKDATA | MSF_VALIDATECRC, 0),
                  MS_NOERROR);
        EXPECT_STREQ(msr->sid, "FDSN:XX_ABC_00_B_H_Z");
        EXPECT_EQ(msr->starttime, 1'700'000'000'250'000'000LL);
        EXPECT_DOUBLE_EQ(msr3_sampratehz(msr), 2.0);
        // The builder makes a single record and reports how many of the 1000 values went into it;
        // the loop compares just those.
        ASSERT_EQ(msr->numsamples, record.samples);
        for (int64_t i = 0; i < msr->numsamples; ++i) {
            double value = 0;
            // The library unpacks integer encodings to 'i', FLOAT32 to 'f' and FLOAT64 to 'd'. A
            // double holds each of these exactly, so one equality check serves them all.
            switch (msr->sampletype) {
            case 'i':
                value = static_cast<int32_t*>(msr->datasamples)[i];
                break;
            case 'f':
                value = static_cast<float*>(msr->datasamples)[i];
                break;
            case 'd':
                value = static_cast<double*>(msr->datasamples)[i];
                break;
            }
            ASSERT_EQ(value, values[static_cast<size_t>(i)]) << "sample " << i;
        }
        msr3_free(&msr);
    }
}

// Flips bytes of good records at random; whatever the decoder takes, the library takes too,
// with the same count and samples (the decoder may refuse more, never less).
TEST_F(Mseed3ReferenceTest, ADamagedRecordTheDecoderTakesTheLibraryTakesAlike) {
    // A fixed seed repeats the same damage on each run, so a trial number in a failure message can
    // be reproduced.
    std::mt19937 random(11);
    int taken = 0;
    int steim1CountDisputes = 0;
    for (const EncodingCase& c : kEncodings) {
        const std::vector<int32_t> values = Signal(600, c.amplitude);
        const std::vector<uint8_t> good = LibraryRecords(values, c.library, c.reclen, 40.0)[0];
        for (int trial = 0; trial < 3000; ++trial) {
            std::vector<uint8_t> record = good;
            const int flips = 1 + static_cast<int>(random() % 3);
            for (int f = 0; f < flips; ++f) {
                // Flips one bit of one byte. Two flips may hit the same bit and cancel out, so a
                // trial can end with the record intact.
                record[random() % record.size()] ^= static_cast<uint8_t>(1u << (random() % 8));
            }
            // Half the trials carry a CRC that matches the damage, so that the checks behind
            // the CRC are compared too.
            if (trial % 2 == 0 && Mseed3RecordLength(record) > 0) {
                const int64_t length = Mseed3RecordLength(record);
                // The damage may have changed the header fields that give the length, so it is
                // checked against the buffer before the CRC is computed over that many bytes.
                if (length <= static_cast<int64_t>(record.size())) {
                    // The CRC occupies bytes 28 to 31 and is defined over the record with these
                    // four bytes zero, so they are cleared before the sum and filled in after it.
                    std::memset(record.data() + 28, 0, 4);
                    const uint32_t crc = ms_crc32c(record.data(), static_cast<int>(length), 0);
                    std::memcpy(record.data() + 28, &crc, 4);
                }
            }
            // The decoder works on its own copy, so that the library parses exactly the damaged
            // bytes.
            std::vector<uint8_t> ours = record;
            if (!Decode(ours))
                continue;
            ++taken;
            MS3Record* msr = nullptr;
            const int parsed = msr3_parse(reinterpret_cast<const char*>(record.data()),
                                          record.size(), &msr, MSF_UNPACKDATA | MSF_VALIDATECRC, 0);
            // Steim1 frames whose differences were changed (the counts kept) decode to the
            // full count here, while the library now and then stops two samples short.
            if (parsed != MS_NOERROR && c.library == DE_STEIM1 &&
                libraryMessage.find("only decoded") != std::string::npos) {
                // Counted instead of just skipped, so that the limit at the end of the test fails
                // when such cases become common.
                ++steim1CountDisputes;
                continue;
            }
            ASSERT_EQ(parsed, MS_NOERROR)
                << "trial " << trial << " of encoding " << int{c.library} << ": " << libraryMessage;
            // Equal counts also keep the index into floatSamples within what the decoder produced.
            ASSERT_EQ(msr->numsamples, block_->nsamples);
            for (int64_t i = 0; i < msr->numsamples; ++i) {
                double value = 0;
                if (msr->sampletype == 'i')
                    value = static_cast<int32_t*>(msr->datasamples)[i];
                else if (msr->sampletype == 'f')
                    value = static_cast<float*>(msr->datasamples)[i];
                else if (msr->sampletype == 'd')
                    value = static_cast<double*>(msr->datasamples)[i];
                // The Steim integration runs in 64 bits, where the library's wraps at 32:
                // damage that overflows a sum gives values 2^32 apart (within a float's step).
                const double ours = block_->floatSamples[i];
                if (static_cast<float>(value) != block_->floatSamples[i]) {
                    // The remainder takes out whole multiples of 2^32: 3000000000 here against
                    // -1294967296 in the library differs by exactly 2^32 and leaves 0. The 1024
                    // allows for rounding, as it is the step of a float between 2^33 and 2^34.
                    ASSERT_LE(std::fabs(std::remainder(ours - value, 4294967296.0)), 1024.0)
                        << "sample " << i << ": " << ours << " against " << value;
                }
            }
            msr3_free(&msr);
        }
    }
    // Without a minimum the test would pass when the decoder refuses every record.
    EXPECT_GT(taken, 100) << "too few damaged records were taken to compare anything";
    // Integer division: with 400 records taken, at most 19 disputes pass.
    EXPECT_LT(steim1CountDisputes, taken / 20);
}

// The miniSEED that kel_extract and the web services write, version 2 and 3, reads back in
// the library sample for sample, run for run.
TEST_F(Mseed3ReferenceTest, WrittenMiniSeedReadsBackInTheLibrary) {
    const extract::ChannelId id{"XX", "ABC", "BHZ", "??"};
    std::vector<extract::TraceRun> runs(2);
    runs[0].start = 1700000000.0;
    runs[0].sps = 40;
    // The first run's 3000 samples last 75 s, so about 525 s without data separate it from this
    // one and its samples can't continue the same record.
    runs[1].start = 1700000600.5;
    runs[1].sps = 40;
    for (const int32_t v : Signal(3000, 20000))
        runs[0].samples.push_back(static_cast<float>(v));
    // The quarter tells the formats apart: 17.25 must come back as 17 from Steim2, which stores
    // integers, and as 17.25 from FLOAT32. It is exact in a float at this size.
    for (const int32_t v : Signal(1000, 300))
        runs[1].samples.push_back(static_cast<float>(v) + 0.25f);
    for (const int version : {2, 3})
        for (const extract::MseedFormat format :
             {extract::MseedFormat::kSteim2, extract::MseedFormat::kFloat32}) {
            for (const int length : {512, 4096}) {
                SCOPED_TRACE(testing::Message() << "version " << version << ", float32 "
                                                << (format == extract::MseedFormat::kFloat32)
                                                << ", " << length << " bytes");
                std::vector<uint8_t> bytes;
                ASSERT_EQ(extract::EncodeMseed(id, runs, {length, format, version}, bytes), "");
                size_t at = 0;
                size_t run = 0;
                size_t next = 0;
                while (at < bytes.size()) {
                    MS3Record* msr = nullptr;
                    ASSERT_EQ(msr3_parse(reinterpret_cast<const char*>(bytes.data() + at),
                                         bytes.size() - at, &msr, MSF_UNPACKDATA | MSF_VALIDATECRC,
                                         0),
                              MS_NOERROR)
                        << libraryMessage;
                    // A version 3 record is only as long as its content, so length is an upper
                    // limit; the walk through bytes advances by the actual reclen.
                    EXPECT_LE(msr->reclen, length);
                    EXPECT_STREQ(msr->sid, "FDSN:XX_ABC__B_H_Z");
                    // The step to the next run waits until another record turns up, so after the
                    // last record run still names the run just finished. A record beyond both runs
                    // makes run 2 and stops at the assertion below, before runs[2] is read.
                    if (next == runs[run].samples.size()) {
                        ++run;
                        next = 0;
                    }
                    ASSERT_LT(run, runs.size());
                    // Times pass through a double: to the microsecond.
                    EXPECT_NEAR(static_cast<double>(msr->starttime),
                                (runs[run].start + static_cast<double>(next) / 40) * 1e9, 1e3);
                    for (int64_t i = 0; i < msr->numsamples; ++i) {
                        const double value = msr->sampletype == 'f'
                                                 ? static_cast<float*>(msr->datasamples)[i]
                                                 : static_cast<int32_t*>(msr->datasamples)[i];
                        const float stored = runs[run].samples[next + static_cast<size_t>(i)];
                        ASSERT_EQ(value, format == extract::MseedFormat::kSteim2
                                             ? std::nearbyint(stored)
                                             : stored);
                    }
                    next += static_cast<size_t>(msr->numsamples);
                    at += static_cast<size_t>(msr->reclen);
                    msr3_free(&msr);
                }
                // Since run advances only once all samples of a run were read, run 1 together with
                // a full count proves that both runs came back whole.
                EXPECT_EQ(run, 1u);
                EXPECT_EQ(next, runs[1].samples.size());
            }
        }
}

} // namespace
} // namespace kel
