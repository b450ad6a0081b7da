// Writes the simulator's samples of one channel as 512-byte Steim2 records, miniSEED 2 or
// miniSEED 3, into a file: the archive a real SeedLink server serves in bench/ringserver.sh.
// Usage: kel_mseed_file FILE 2|3 NET STA CHAN RATE FIRST_SAMPLE COUNT
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "archive/mseed3_record_builder.h"
#include "mseed_build/mseed_record_builder.h"
#include "sim/waveform_stream.h"

// Walks the sample range in a loop: each pass generates up to 1024 samples, hands them to the
// record builder of the chosen format and writes the bytes it returns. The builder reports how
// many samples it took, and the next pass starts right after those, so records follow each other
// without gap or overlap. Samples that did not fit are generated again.
int main(int argc, char** argv) {
    using namespace kel;
    if (argc != 9) {
        std::fprintf(stderr, "usage: kel_mseed_file FILE 2|3 NET STA CHAN RATE FIRST COUNT\n");
        return 1;
    }
    const bool mseed3 = std::string(argv[2]) == "3";
    const std::string network = argv[3], station = argv[4], channel = argv[5];
    const int rate = std::atoi(argv[6]);
    const long long first = std::atoll(argv[7]);
    const long long count = std::atoll(argv[8]);
    // Text that is no number reads as 0 and is refused here for rate and count; the source
    // identifier below indexes three channel characters.
    if (rate <= 0 || count <= 0 || channel.size() != 3) {
        std::fprintf(stderr, "kel_mseed_file: bad rate, count or channel\n");
        return 1;
    }
    std::FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    sim::WaveformStream waveform(1, station, channel);
    std::vector<int32_t> samples(1024);
    long long done = 0;
    int sequence = 1;
    while (done < count) {
        // The last passes offer only what is left: with count 1000 and done 700, 300 samples.
        const size_t want = static_cast<size_t>(std::min<long long>(1024, count - done));
        samples.resize(want);
        waveform.Fill(first + done, samples);
        // Computed from the absolute sample index, so rounding does not add up over records: first
        // 1000, done 250 at rate 100 gives 12.5.
        const double start = static_cast<double>(first + done) / rate;
        int taken = 0;
        if (mseed3) {
            mseed_build::Mseed3RecordSpec spec;
            // The double underscore leaves the location code empty.
            spec.sourceId = "FDSN:" + network + "_" + station + "__" + channel[0] + "_" +
                            channel[1] + "_" + channel[2];
            spec.startTime = start;
            spec.rateField = rate;
            // The fixed header's 40 bytes and the identifier come off the record length:
            // FDSN:XX_ABC__B_H_Z has 18 characters, leaving 454.
            spec.dataBytes = 512 - 40 - static_cast<int>(spec.sourceId.size());
            const mseed_build::Mseed3Record record = BuildMseed3Record(spec, samples);
            std::fwrite(record.bytes.data(), 1, record.bytes.size(), out);
            taken = record.samples;
        } else {
            mseed_build::MseedRecordSpec spec;
            spec.sequence = sequence++;
            spec.station = station;
            spec.channel = channel;
            spec.network = network;
            spec.startTime = start;
            spec.rateFactor = static_cast<int16_t>(rate);
            const mseed_build::MseedRecord record = BuildMseedRecord(spec, samples);
            std::fwrite(record.bytes.data(), 1, record.bytes.size(), out);
            taken = record.samples;
        }
        // Without progress the loop would never end.
        if (taken <= 0) {
            std::fprintf(stderr, "kel_mseed_file: a record took no sample\n");
            return 1;
        }
        done += taken;
    }
    // Closing flushes buffered bytes, so a failure there must reach the exit status.
    return std::fclose(out) == 0 ? 0 : 1;
}
