// An acquisition scenario for the integration tests: the station simulator as a child
// process, the engine in-process on an EngineRig, and what the simulator's waveforms say
// the data files must hold.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "platform/profile.h"
#include "sim/waveform.h"
#include "store/data_files.h"
#include "support/data_file_reader.h"
#include "support/engine_rig.h"
#include "support/sim_process.h"
#include "support/wait_until.h"
#include "util/text.h"

namespace kel::test {

// 2017-07-27 13:59:00 UTC: a minute before an hour boundary.
inline constexpr double kBeforeHour = 1501163940.0;

// Samples per record the simulator puts in a record of each encoding.
inline int RecordSamples(const std::string& encoding) {
    return encoding == "int32" ? 112 : 412;
}

// The samples [first, last) of a simulated channel, as the data files must hold them.
inline ReferenceSeries SimSeries(std::string_view station, std::string_view channel, double rate,
                                 int64_t first, int64_t last, uint64_t seed = 1) {
    ReferenceSeries s;
    s.t0 = static_cast<double>(first) / rate;
    s.sps = rate;
    for (int64_t i = first; i < last; ++i)
        s.samples.push_back(static_cast<float>(sim::WaveformSample(seed, station, channel, i)));
    return s;
}

// First sample of the record holding time t, and the end of the last record that starts
// before end, for records of recordSamples at rate.
inline int64_t FirstSampleAt(double t, double rate, int recordSamples) {
    return static_cast<int64_t>(std::floor(t * rate / recordSamples)) * recordSamples;
}
// First sample at or after time t: where a channel requested from t begins.
inline int64_t SampleFrom(double t, double rate) {
    return static_cast<int64_t>(std::ceil(t * rate - 1e-6));
}
inline int64_t EndSampleBefore(double end, double rate, int recordSamples) {
    return static_cast<int64_t>(std::ceil(end * rate / recordSamples)) * recordSamples;
}

// The start of a backfill ten minutes before now, on a 20 s boundary, so that one ending
// 540 s later stays a minute behind the clock.
inline double RecentBackfillStart() {
    const double now = static_cast<double>(std::time(nullptr));
    return std::floor((now - 600) / 20) * 20;
}

// The simulator's arguments for station (its --station text) sent over protocol in records
// of recordSamples from from to end, followed by more.
inline std::vector<std::string> StreamArgs(const char* protocol, const char* station,
                                           int recordSamples, double from, double end,
                                           const std::vector<std::string>& more = {}) {
    std::vector<std::string> args{"--protocol",
                                  protocol,
                                  "--station",
                                  station,
                                  "--record-samples",
                                  std::to_string(recordSamples),
                                  "--backfill-from",
                                  FormatText("%.0f", from),
                                  "--end",
                                  FormatText("%.0f", end)};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// How often each sample of reference is held by the rows; error tells the first sample
// that differs from the reference.
inline std::vector<int> Coverage(const std::vector<IndexRow>& rows, const std::string& dataDir,
                                 const ReferenceSeries& reference, std::string& error) {
    std::vector<int> covered(reference.samples.size(), 0);
    for (const IndexRow& row : rows) {
        const long long k0 = std::llround((row.tbegin - reference.t0) * reference.sps);
        const long long n = std::llround(row.tqty * row.sps);
        const std::vector<float> got =
            ReadSamples(FullPath(dataDir, row.cpath), row.foff, static_cast<size_t>(n));
        for (long long j = 0; j < n; ++j) {
            const long long k = k0 + j;
            if (k < 0 || k >= static_cast<long long>(covered.size()) ||
                j >= static_cast<long long>(got.size()) || got[j] != reference.samples[k]) {
                if (error.empty())
                    error = FormatText("row at %.3f: sample %lld wrong or outside", row.tbegin, k);
                continue;
            }
            ++covered[k];
        }
    }
    return covered;
}

class AcquisitionScenario {
public:
    explicit AcquisitionScenario(Backend backend) : rig_(std::make_unique<EngineRig>(backend)) {}

    EngineRig& rig() { return *rig_; }
    SimProcess* sim() { return sim_.get(); }

    // Starts the simulator with args; returns its port (0 when it did not start).
    int StartSim(const std::vector<std::string>& args) {
        // A file of its own per start: the next one must not read the last one's port.
        const std::string output = rig_->dir().File(FormatText("sim%d.out", ++sims_));
        sim_ = std::make_unique<SimProcess>(KEL_SIM_BINARY, args, output);
        return sim_->port();
    }
    void StopSim() { sim_.reset(); }

    // The resume time stored for channel code of group n.
    long ResumeTime(int n, const char* code) {
        return GetProfileInt(rig_->iniPath(), FormatText("GROUP%d", n), code, 0);
    }
    // Waits until the resume time of channel code of group n reaches time.
    bool WaitForResume(int n, const char* code, double time, int seconds = 60) {
        return WaitUntil([&] { return ResumeTime(n, code) >= static_cast<long>(time); }, seconds);
    }

    // Waits until the File cell of identity shows a written file. The flush shows it after
    // it stored the resume time, so a stop right after that time would race it.
    bool WaitForWrittenFile(const ChannelIdentity& identity, int seconds = 10) {
        return WaitUntil(
            [&] {
                const auto row = rig_->board().Row(identity);
                return row && row->fileMode == FileCellMode::kWritten;
            },
            seconds);
    }

    // Every FILELIST row of station and channel, in time order.
    std::vector<IndexRow> SortedRows(const char* station, const char* channel) {
        std::vector<IndexRow> rows = rig_->Rows(station, channel);
        std::sort(rows.begin(), rows.end(),
                  [](const IndexRow& a, const IndexRow& b) { return a.tbegin < b.tbegin; });
        return rows;
    }

    // Checks the rows and files of a channel against the simulated samples [first, last).
    std::string Verify(const char* station, const char* channel, double rate, int64_t first,
                       int64_t last, bool requireAll = true) {
        return VerifyIndexAgainstFiles(rig_->Rows(station, channel), rig_->dataDir(),
                                       SimSeries(station, channel, rate, first, last), requireAll);
    }

private:
    std::unique_ptr<EngineRig> rig_;
    std::unique_ptr<SimProcess> sim_;
    int sims_ = 0;
};

} // namespace kel::test
