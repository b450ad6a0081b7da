// The samples the simulator generated for a channel and what a reader got back, compared
// sample by sample; and the field's reference reader (libmseed) over a file of records.
#pragma once

#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "sim/waveform.h"
#include "util/text.h"

#ifdef KEL_HAVE_LIBMSEED
#include <libmseed.h>
#endif

namespace kel::test {

struct Sample {
    double time;
    float value;
};

// The generated samples of a channel in [from, to).
inline std::vector<Sample> Generated(const char* station, const char* channel, double rate,
                                     double from, double to) {
    std::vector<Sample> samples;
    for (int64_t i = static_cast<int64_t>(std::ceil(from * rate - 1e-6));
         static_cast<double>(i) / rate < to - 1e-9; ++i)
        samples.push_back({static_cast<double>(i) / rate,
                           static_cast<float>(sim::WaveformSample(1, station, channel, i))});
    return samples;
}

// Returns "" when got equals want in times (to 50 us) and values, else the first difference.
inline std::string Compare(const std::vector<Sample>& got, const std::vector<Sample>& want) {
    if (got.size() != want.size())
        return FormatText("%zu samples, %zu expected", got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        if (std::fabs(got[i].time - want[i].time) > 5e-5 || got[i].value != want[i].value)
            return FormatText("sample %zu: %.4f %g, expected %.4f %g", i, got[i].time, got[i].value,
                              want[i].time, want[i].value);
    }
    return "";
}

#ifdef KEL_HAVE_LIBMSEED
// Reads the records of length bytes in path with libmseed into out, and the source names
// ("NET_STA_LOC_CHAN") of the records into channels when given; returns "" or the fault.
inline std::string ReadWithLibmseed(const std::string& path, int length, std::vector<Sample>& out,
                                    std::set<std::string>* channels = nullptr) {
    MSRecord* msr = nullptr;
    std::string fault;
    int rc;
    while ((rc = ms_readmsr(&msr, path.c_str(), 0, nullptr, nullptr, 1, 1, 0)) == MS_NOERROR) {
        if (msr->reclen != length && fault.empty())
            fault = FormatText("a record of %d bytes", msr->reclen);
        if (channels) {
            char name[64];
            channels->insert(msr_srcname(msr, name, 0));
        }
        for (int64_t i = 0; i < msr->numsamples; ++i) {
            const float v = msr->sampletype == 'f'
                                ? static_cast<float*>(msr->datasamples)[i]
                                : static_cast<float>(static_cast<int32_t*>(msr->datasamples)[i]);
            out.push_back({static_cast<double>(msr->starttime) / HPTMODULUS +
                               static_cast<double>(i) / msr->samprate,
                           v});
        }
    }
    ms_readmsr(&msr, nullptr, 0, nullptr, nullptr, 0, 0, 0);
    if (rc != MS_ENDOFFILE && fault.empty())
        fault = FormatText("libmseed stopped with %d", rc);
    return fault;
}
#endif

} // namespace kel::test
