// Resume-time writes into the main settings file: one key replacement per flush per
// channel, each a whole-file rewrite through a temporary file and a rename; and the
// start-up's reading of every group of a large settings file.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>

#include "config/settings.h"
#include "platform/profile.h"

namespace {

// A settings file of groups sections with 12 channel resume keys each, in its own
// temporary directory.
class SettingsFile {
public:
    explicit SettingsFile(int groups) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "kel_bench_profile_XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            std::abort();
        dir_ = pattern;
        path_ = dir_ + "/KEL_Harvo.ini";
        std::string text =
            "[SYSTEM]\r\nSERVER=127.0.0.1\r\nSRV_TYPE=seed\r\nGROUPS=" + std::to_string(groups) +
            "\r\n";
        for (int g = 1; g <= groups; ++g) {
            text += "\r\n[GROUP" + std::to_string(g) + "]\r\nSTATION=ST" + std::to_string(g) +
                    "\r\nCHAN=BHZ,BHN,BHE\r\n";
            for (int c = 0; c < 12; ++c)
                text += "CH" + std::to_string(c) + "=1500000000\r\n";
        }
        FILE* out = std::fopen(path_.c_str(), "wb");
        std::fwrite(text.data(), 1, text.size(), out);
        std::fclose(out);
        // Written long ago, as a settings file is at a start: a file changed just now is
        // read again at each lookup.
        const struct timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
        if (::utimensat(AT_FDCWD, path_.c_str(), past, 0) != 0)
            std::abort();
    }
    ~SettingsFile() {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    const std::string& path() const { return path_; }
    const std::string& dir() const { return dir_; }

private:
    std::string dir_;
    std::string path_;
};

void BM_WriteResumeTime(benchmark::State& state) {
    const int groups = static_cast<int>(state.range(0));
    SettingsFile file(groups);
    // The last group's key: the whole file is scanned.
    const std::string section = "GROUP" + std::to_string(groups);
    long long t = 1500000000;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            kel::WriteProfileString(file.path(), section, "CH11", std::to_string(++t)));
    state.SetLabel(std::to_string(std::filesystem::file_size(file.path())) + " bytes");
}
BENCHMARK(BM_WriteResumeTime)->Arg(8)->Arg(100)->Arg(1000);

void BM_ReadResumeTime(benchmark::State& state) {
    const int groups = static_cast<int>(state.range(0));
    SettingsFile file(groups);
    const std::string section = "GROUP" + std::to_string(groups);
    for (auto _ : state)
        benchmark::DoNotOptimize(kel::GetProfileInt(file.path(), section, "CH11", 0));
}
BENCHMARK(BM_ReadResumeTime)->Arg(8)->Arg(100)->Arg(1000);

// Start-up: SYSTEM and every GROUPn section, as the logger reads them before it starts
// its workers. Each round gives the file a new modification time first, so that it is
// read from disk once as at a real start.
void BM_LoadEveryGroup(benchmark::State& state) {
    const int groups = static_cast<int>(state.range(0));
    SettingsFile file(groups);
    long seconds = 1000000000;
    for (auto _ : state) {
        state.PauseTiming();
        const struct timespec times[2] = {{++seconds, 0}, {seconds, 0}};
        if (::utimensat(AT_FDCWD, file.path().c_str(), times, 0) != 0)
            std::abort();
        kel::CSettings settings({file.dir() + "/kel_harvo"});
        if (!settings.SetIniFile(file.path()))
            std::abort();
        state.ResumeTiming();
        const kel::SystemSettings system = settings.LoadSystemSettings();
        for (int n = 1; n <= system.groups; ++n)
            benchmark::DoNotOptimize(settings.LoadGroup(n));
    }
}
BENCHMARK(BM_LoadEveryGroup)->Arg(3000)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace
