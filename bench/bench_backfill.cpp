// Backfill throughput of the engine: a server thread on 127.0.0.1 streams prebuilt data
// as fast as the logger reads them (the simulator itself builds records more slowly than
// the logger takes them), and the engine decodes, buffers and writes them into hourly
// segment files and SQLite, with the resume time in the settings file after every flush.
// The same samples go out over SeedLink (Steim2 records) and over xfer (difference-coded
// packets of 512 samples, 32-bit and 16-bit words), so the paths compare in one run. One
// 100 sps channel, or 30 channels at once, 20 million samples in all
// (KEL_BACKFILL_SAMPLES overrides). KEL_SQLITE_OPTIONS adds options to the SQLite
// connection, e.g. "SyncPragma=NORMAL;JournalMode=WAL". peak_rss_mib is the process's
// peak, prebuilt streams included.
#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "mseed_build/mseed_record_builder.h"
#include "packet_build/xfer_message_builder.h"
#include "platform/profile.h"
#include "sim/waveform.h"
#include "support/engine_rig.h"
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

enum class Protocol { kSeed, kXfer32, kXfer16 };

const char* ServerType(Protocol protocol) {
    return protocol == Protocol::kSeed ? "seed" : "xfer";
}

// The packets of every channel, interleaved record by record (after the configuration
// for xfer), the end time of the data of each channel, and what a flush takes during the
// backfill.
struct Stream {
    std::vector<uint8_t> bytes;
    long records = 0;
    std::vector<double> ends;
    int recordSamples = 0;
    int recordsPerFlush = 0;
};

// The samples of the records: 256 distinct runs of the simulator's waveform, used in turn
// (the engine does not look at the values, only the decoder does).
constexpr int kDistinctRuns = 256;
constexpr int kRunSamples = 412;
// Xfer packets: what 1024 bytes of difference coding hold.
constexpr int kXferPacketSamples = 512;

Stream BuildXferStream(int channels, long perChannel, uint16_t wordSize) {
    std::vector<std::vector<int32_t>> runs(kDistinctRuns, std::vector<int32_t>(kXferPacketSamples));
    for (int j = 0; j < kDistinctRuns; ++j)
        for (int i = 0; i < kXferPacketSamples; ++i)
            runs[static_cast<size_t>(j)][static_cast<size_t>(i)] =
                sim::WaveformSample(1, "BEN", "C00", int64_t{j} * kXferPacketSamples + i);
    packet_build::XferStationSpec station{"BEN", {}, {}};
    for (int c = 0; c < channels; ++c)
        station.channels.push_back({Code(c), "XX.", wordSize});
    Stream stream;
    stream.recordSamples = kXferPacketSamples;
    // 16384 samples of 100 sps make FLASH 163 s during the backfill: 31 packets.
    stream.recordsPerFlush = 31;
    packet_build::AppendXferMessage(packet_build::XferConfigBody(std::vector{station}),
                                    stream.bytes);
    stream.ends.assign(static_cast<size_t>(channels), kT0);
    std::vector<uint8_t> body;
    packet_build::XferPacketSpec spec;
    spec.wordSize = wordSize;
    for (long k = 0; k < perChannel; k += kXferPacketSamples) {
        for (int c = 0; c < channels; ++c) {
            const double start = kT0 + static_cast<double>(k) / kRate;
            spec.channel = static_cast<uint16_t>(c);
            spec.seconds = static_cast<int32_t>(start);
            spec.microseconds = static_cast<uint32_t>(std::lround((start - spec.seconds) * 1e6));
            const std::vector<int32_t>& run =
                runs[static_cast<size_t>(stream.records % kDistinctRuns)];
            spec.samples.assign(run.begin(),
                                run.begin() + std::min<long>(kXferPacketSamples, perChannel - k));
            body.clear();
            packet_build::AppendXferPacketBody(spec, body);
            packet_build::AppendXferMessage(body, stream.bytes);
            ++stream.records;
            stream.ends[static_cast<size_t>(c)] =
                kT0 + static_cast<double>(k + spec.samples.size()) / kRate;
        }
    }
    return stream;
}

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
    stream.recordSamples = kRunSamples;
    stream.recordsPerFlush = 39;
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
            mseed_build::MseedRecordSpec spec;
            spec.station = "BEN";
            spec.channel = codes[static_cast<size_t>(c)];
            spec.network = "XX";
            spec.startTime = kT0 + static_cast<double>(k) / kRate;
            spec.sequence = static_cast<int>(stream.records % 999999) + 1;
            const mseed_build::MseedRecord record =
                mseed_build::BuildMseedRecord(spec, std::span<const int32_t>(run.data(), want));
            const auto packet = mseed_build::SeedLinkPacket(
                record.bytes, static_cast<int>(stream.records % 0xFFFFFF));
            stream.bytes.insert(stream.bytes.end(), packet.begin(), packet.end());
            ++stream.records;
            k += record.samples;
            stream.ends[static_cast<size_t>(c)] = kT0 + static_cast<double>(k) / kRate;
            more = more || k < perChannel;
        }
    }
    return stream;
}

// A server for one client: answers the SeedLink handshake or takes the xfer request,
// then sends bytes.
class PacketServer {
public:
    PacketServer(const std::vector<uint8_t>& bytes, Protocol protocol)
        : bytes_(bytes), protocol_(protocol) {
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
        const bool streaming =
            protocol_ == Protocol::kSeed ? SeedLinkHandshake(client) : XferRequest(client);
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

    // Reads the request message (length and body).
    bool XferRequest(int client) {
        uint8_t word[4];
        if (::recv(client, word, 4, MSG_WAITALL) != 4)
            return false;
        std::vector<uint8_t> body(uint32_t{word[0]} << 24 | uint32_t{word[1]} << 16 |
                                  uint32_t{word[2]} << 8 | word[3]);
        return ::recv(client, body.data(), body.size(), MSG_WAITALL) ==
               static_cast<ssize_t>(body.size());
    }

    bool SeedLinkHandshake(int client) {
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
        return streaming;
    }

    const std::vector<uint8_t>& bytes_;
    Protocol protocol_;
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

double PeakRssMib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024;
}

void BM_Backfill(benchmark::State& state) {
    const int channels = static_cast<int>(state.range(0));
    const auto protocol = static_cast<Protocol>(state.range(1));
    const long perChannel = TotalSamples() / channels;
    const Stream stream =
        protocol == Protocol::kSeed
            ? BuildStream(channels, perChannel)
            : BuildXferStream(channels, perChannel, protocol == Protocol::kXfer16 ? 2 : 4);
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
        PacketServer server(stream.bytes, protocol);
        rig.WriteSettings(FormatText(
            "[SYSTEM]\r\nGROUPS=1\r\nRECONNECT=1\r\n[GROUP1]\r\nSTATION=BEN\r\nNETWORK=XX\r\n"
            "CHAN=%s\r\nSERVER=127.0.0.1\r\nSRV_TYPE=%s\r\nPORT=%d\r\nTIMEOUT=30\r\n"
            "FLASH=60\r\nSIZEMB=2000\r\n",
            list.c_str(), ServerType(protocol), server.port()));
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
        const double lastBuffers = 2.0 * stream.recordsPerFlush * stream.recordSamples / kRate;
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
        state.counters["peak_rss_mib"] = PeakRssMib();
        rig.Stop();
        state.ResumeTiming();
    }
    // What was written when the run counted as done: all but two buffers.
    const double records =
        static_cast<double>(stream.records - channels * 2L * stream.recordsPerFlush);
    const double samples = records * stream.recordSamples;
    state.counters["records_per_s"] = benchmark::Counter(records, benchmark::Counter::kIsRate);
    state.counters["samples_per_s"] = benchmark::Counter(samples, benchmark::Counter::kIsRate);
}

BENCHMARK(BM_Backfill)
    ->ArgNames({"channels", "protocol"})
    ->ArgsProduct({{1, 30},
                   {static_cast<int>(Protocol::kSeed), static_cast<int>(Protocol::kXfer32),
                    static_cast<int>(Protocol::kXfer16)}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
} // namespace kel
