// Backfill throughput of the engine: a SeedLink server thread on 127.0.0.1 streams
// prebuilt Steim2 packets as fast as the logger reads them (the simulator itself builds
// records more slowly than the logger takes them), and the engine decodes, buffers and
// writes them into hourly segment files and SQLite, with the resume time in the settings
// file after every flush. One 100 sps channel, or 30 channels at once, 20 million samples
// in all (KEL_BACKFILL_SAMPLES overrides). KEL_SQLITE_OPTIONS adds options to the SQLite
// connection, e.g. "SyncPragma=NORMAL;JournalMode=WAL".
#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/profile.h"
#include "sim/waveform.h"
#include "support/engine_rig.h"
#include "support/mseed_record_builder.h"
#include "util/log.h"
#include "util/text.h"

namespace kel {
namespace {

// 2017-07-27 13:00:00 UTC.
constexpr double kT0 = 1501160400.0;
constexpr double kRate = 100;

long TotalSamples() {
    const char* text = std::getenv("KEL_BACKFILL_SAMPLES");
    return text ? std::atol(text) : 20000000L;
}

std::string Code(int c) {
    return FormatText("C%02d", c);
}

// The SeedLink packets of every channel, interleaved record by record, and the end time
// of the data of each channel.
struct Stream {
    std::vector<uint8_t> bytes;
    long records = 0;
    std::vector<double> ends;
};

// The samples of the records: 256 distinct runs of the simulator's waveform, used in turn
// (the engine does not look at the values, only the decoder does).
constexpr int kDistinctRuns = 256;
constexpr int kRunSamples = 412;

Stream BuildStream(int channels, long perChannel) {
    std::vector<std::vector<int32_t>> runs(kDistinctRuns, std::vector<int32_t>(kRunSamples));
    for (int j = 0; j < kDistinctRuns; ++j)
        for (int i = 0; i < kRunSamples; ++i)
            runs[static_cast<size_t>(j)][static_cast<size_t>(i)] =
                sim::WaveformSample(1, "BEN", "C00", int64_t{j} * kRunSamples + i);
    std::vector<std::string> codes;
    for (int c = 0; c < channels; ++c)
        codes.push_back(Code(c));

    Stream stream;
    stream.ends.assign(static_cast<size_t>(channels), kT0);
    std::vector<long> done(static_cast<size_t>(channels), 0);
    bool more = true;
    while (more) {
        more = false;
        for (int c = 0; c < channels; ++c) {
            long& k = done[static_cast<size_t>(c)];
            if (k >= perChannel)
                continue;
            const std::vector<int32_t>& run =
                runs[static_cast<size_t>(stream.records % kDistinctRuns)];
            const size_t want = static_cast<size_t>(std::min<long>(kRunSamples, perChannel - k));
            test::MseedRecordSpec spec;
            spec.station = "BEN";
            spec.channel = codes[static_cast<size_t>(c)];
            spec.network = "XX";
            spec.startTime = kT0 + static_cast<double>(k) / kRate;
            spec.sequence = static_cast<int>(stream.records % 999999) + 1;
            const test::MseedRecord record =
                test::BuildMseedRecord(spec, std::span<const int32_t>(run.data(), want));
            const auto packet =
                test::SeedLinkPacket(record.bytes, static_cast<int>(stream.records % 0xFFFFFF));
            stream.bytes.insert(stream.bytes.end(), packet.begin(), packet.end());
            ++stream.records;
            k += record.samples;
            stream.ends[static_cast<size_t>(c)] = kT0 + static_cast<double>(k) / kRate;
            more = more || k < perChannel;
        }
    }
    return stream;
}

// A SeedLink server for one client: answers the handshake, then sends bytes.
class PacketServer {
public:
    explicit PacketServer(const std::vector<uint8_t>& bytes) : bytes_(bytes) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 4);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~PacketServer() {
        stop_.store(true);
        thread_.join();
        ::close(listener_);
    }
    int port() const { return port_; }

private:
    void Serve() {
        pollfd wait{listener_, POLLIN, 0};
        while (!stop_.load() && ::poll(&wait, 1, 100) <= 0) {
        }
        if (stop_.load())
            return;
        const int client = ::accept(listener_, nullptr, nullptr);
        std::string pending;
        char buffer[1024];
        bool streaming = false;
        while (!streaming && !stop_.load()) {
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            pending.append(buffer, static_cast<size_t>(n));
            size_t end;
            while ((end = pending.find("\r\n")) != std::string::npos) {
                const std::string line = pending.substr(0, end);
                pending.erase(0, end + 2);
                if (line == "END") {
                    streaming = true;
                    break;
                }
                const char* reply = line == "HELLO" ? "bench SeedLink\r\nbench\r\n" : "OK\r\n";
                ::send(client, reply, std::strlen(reply), MSG_NOSIGNAL);
            }
        }
        size_t sent = 0;
        while (streaming && sent < bytes_.size() && !stop_.load()) {
            const ssize_t n =
                ::send(client, bytes_.data() + sent, bytes_.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += static_cast<size_t>(n);
        }
        while (!stop_.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ::close(client);
    }

    const std::vector<uint8_t>& bytes_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void BM_Backfill(benchmark::State& state) {
    const int channels = static_cast<int>(state.range(0));
    const long perChannel = TotalSamples() / channels;
    const Stream stream = BuildStream(channels, perChannel);
    for (auto _ : state) {
        state.PauseTiming();
        test::EngineRig rig(test::Backend::kSqlite);
        std::string sitechan = "INSERT INTO SITECHAN (STA, CHAN, SPS, LCODE) VALUES ";
        std::string list;
        for (int c = 0; c < channels; ++c) {
            sitechan += FormatText("%s('BEN','%s',100,'??')", c ? "," : "", Code(c).c_str());
            list += (c ? "," : "") + Code(c);
        }
        if (!rig.error().empty() || !rig.Exec(sitechan).empty()) {
            state.SkipWithError("no test database");
            return;
        }
        PacketServer server(stream.bytes);
        rig.WriteSettings(FormatText(
            "[SYSTEM]\r\nGROUPS=1\r\nRECONNECT=1\r\n[GROUP1]\r\nSTATION=BEN\r\nNETWORK=XX\r\n"
            "CHAN=%s\r\nSERVER=127.0.0.1\r\nSRV_TYPE=seed\r\nPORT=%d\r\nTIMEOUT=30\r\n"
            "FLASH=60\r\nSIZEMB=2000\r\n",
            list.c_str(), server.port()));
        if (!rig.Load({FormatText("TBEGIN=%.0f", kT0)}).empty()) {
            state.SkipWithError("engine does not load");
            return;
        }
        // MODE=silent, the default of a station: no per-block texts.
        rig.board().SetSilentMode(true);
        if (const char* pragmas = std::getenv("KEL_SQLITE_OPTIONS")) {
            rig.store().Disconnect();
            rig.store().SetOption("odbc", rig.db().odbc() + ";" + pragmas);
            rig.store().Connect();
        }
        // Log at the ERROR level, as a station runs (the rig logs every detail).
        LogInit(rig.dir().File("LOG"), "ERROR");
        // Done when every channel has written all but its last two buffers.
        const double lastBuffers = 2 * 16068 / kRate;
        const double cpuBefore = CpuSeconds();
        state.ResumeTiming();
        rig.Start();
        for (bool done = false; !done;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            done = true;
            for (int c = 0; c < channels && done; ++c)
                done = GetProfileInt(rig.iniPath(), "GROUP1", Code(c), 0) >=
                       static_cast<long>(stream.ends[static_cast<size_t>(c)] - lastBuffers);
        }
        state.PauseTiming();
        state.counters["cpu_s"] = CpuSeconds() - cpuBefore;
        rig.Stop();
        state.ResumeTiming();
    }
    // What was written when the run counted as done: all but two buffers of 39 records.
    const double records = static_cast<double>(stream.records - channels * 2L * 39);
    const double samples = records * 412;
    state.counters["records_per_s"] = benchmark::Counter(records, benchmark::Counter::kIsRate);
    state.counters["samples_per_s"] = benchmark::Counter(samples, benchmark::Counter::kIsRate);
}

BENCHMARK(BM_Backfill)
    ->ArgName("channels")
    ->Arg(1)
    ->Arg(30)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
} // namespace kel
