// Reads a fuzzed settings file through the profile rules and CSettings, then writes one
// key and checks that it reads back while every other value stays as it was.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "config/settings.h"
#include "platform/profile.h"

namespace {

// A plain buffer, so that the exit handler can still read it after the statics are gone.
char directory[4096];

// Creates the directory on the first call and returns the same one afterwards, so all inputs of a
// process share it; an empty buffer means it does not exist yet.
const char* Directory() {
    if (directory[0] == '\0') {
        const std::string pattern =
            (std::filesystem::temp_directory_path() / "kel_fuzz_profile_XXXXXX").string();
        if (pattern.size() >= sizeof directory)
            std::abort();
        // copy writes no terminating zero. The static buffer starts zeroed and the check above
        // leaves at least one byte over, so mkdtemp gets a terminated string to fill in place.
        pattern.copy(directory, pattern.size());
        if (mkdtemp(directory) == nullptr)
            std::abort();
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(directory, ignored);
        });
    }
    return directory;
}

// The fuzzer reports the abort as a crash; abort also skips the exit handler, so the directory
// with the failing input stays.
void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "fuzz_profile: %s\n", what);
        std::abort();
    }
}

constexpr const char* kSections[] = {"SYSTEM", "GROUP1", "DATABASE", "S", "LOG"};
constexpr const char* kKeys[] = {"SERVER", "GROUPS", "PORT", "K", "BHZ", "ODBC"};
constexpr size_t kSectionCount = sizeof kSections / sizeof kSections[0];
constexpr size_t kKeyCount = sizeof kKeys / sizeof kKeys[0];
// As the default value it tells an absent key from one with an empty value.
constexpr const char* kMissing = "\x01missing";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string program = std::string(Directory()) + "/kel_harvo";
    const std::string path = std::string(Directory()) + "/KEL_Harvo.ini";
    {
        // Mode wb truncates, so nothing of the previous input or its written key remains.
        FILE* out = std::fopen(path.c_str(), "wb");
        Check(out != nullptr, "cannot write the input file");
        if (size > 0)
            std::fwrite(data, 1, size, out);
        std::fclose(out);
    }

    kel::CSettings settings({program}, [](const char*) { return std::optional<std::string>(); });
    settings.LoadDatabaseSettings();
    settings.ReadLogSettings();
    const kel::SystemSettings sys = settings.LoadSystemSettings();
    // The limit of 4 keeps a file that claims a huge group count from slowing the run.
    for (int n = 1; n <= sys.groups && n <= 4; ++n)
        settings.LoadGroup(n);

    // Must be filled before the write, as the last loop compares against it.
    std::string before[kSectionCount][kKeyCount];
    for (size_t s = 0; s < kSectionCount; ++s)
        for (size_t k = 0; k < kKeyCount; ++k) {
            before[s][k] = kel::GetProfileString(path, kSections[s], kKeys[k], kMissing, 1024);
            kel::GetProfileInt(path, kSections[s], kKeys[k], -1);
        }

    // The first byte, which is also part of the file, picks one of the 30 pairs: 13 gives section
    // 13 % 5 = 3 (S) and key 13 / 5 = 2 (PORT). Empty input picks SYSTEM and SERVER.
    const unsigned pick = size > 0 ? data[0] : 0;
    const size_t section = pick % kSectionCount;
    const size_t key = (pick / kSectionCount) % kKeyCount;
    Check(kel::WriteProfileString(path, kSections[section], kKeys[key], "1500000000"),
          "write failed");
    for (size_t s = 0; s < kSectionCount; ++s)
        for (size_t k = 0; k < kKeyCount; ++k) {
            const std::string after =
                kel::GetProfileString(path, kSections[s], kKeys[k], kMissing, 1024);
            if (s == section && k == key)
                Check(after == "1500000000", "written value does not read back");
            else
                Check(after == before[s][k], "write changed another value");
        }
    return 0;
}
