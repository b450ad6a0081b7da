// Where data files live: the disk-loop and segment names under the data directory,
// the stored (relative) and full forms of a path, and the creation of the disk-loop
// files at start-up.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "config/server_kind.h"
#include "config/settings.h"

namespace kel {

inline constexpr int kMaxGroupChannels = 18;
inline constexpr size_t kMaxChannelCodeLength = 5;
inline constexpr size_t kMiB = 1048576;
inline constexpr unsigned char kLoopFiller = 0x30;

// A data file's path as the index stores it: relative to the data directory (or whole,
// for a file outside it), with "/" separators.
struct StoredPath {
    std::string text;
    bool operator==(const StoredPath&) const = default;
};

// A data file's path as it is opened.
struct FullFilePath {
    std::string text;
    bool operator==(const FullFilePath&) const = default;
};

// Returns path with "/" separators, prefixed with dataDir unless it already lies in
// dataDir (begins with it, ignoring case, followed by "/" or nothing), begins with "//",
// has ':' as its second character, or is absolute under an absolute dataDir.
std::string FullPath(std::string_view dataDir, std::string_view path);

// Returns path with "/" separators and, when it lies in dataDir (as above) and does not
// begin with "//", without dataDir and the separator after it; otherwise the path whole.
std::string RelativePath(std::string_view dataDir, std::string_view path);

// Returns whether path, with every symbolic link in it resolved (a part that does not
// exist yet taken as spelt), names something inside dir, itself resolved; dir itself is
// not inside.
bool ResolvesInside(std::string_view dir, std::string_view path);

// The two rules above between the typed forms.
inline FullFilePath FullPath(std::string_view dataDir, const StoredPath& path) {
    return {FullPath(dataDir, path.text)};
}
inline StoredPath RelativePath(std::string_view dataDir, const FullFilePath& path) {
    return {RelativePath(dataDir, path.text)};
}

// What names a channel's disk loop in its group section.
struct DiskLoopNaming {
    std::string_view station;
    std::string_view locationCode;
    ServerKind kind;
    std::string_view fileList; // the FILE key
    std::string_view fileItem; // the FILE_<chan> key
};

// Returns the disk-loop path of channel, or an empty text when it has none.
std::string DiskLoopPath(std::string_view dataDir, std::string_view channel,
                         const DiskLoopNaming& naming);

// Returns the disk-loop path of channel in group n of settings (FILE and FILE_<chan>
// read from the main settings file), or an empty text when it has none.
std::string GroupDiskLoopPath(const CSettings& settings, int group, std::string_view channel);

// Returns "<data>/<STA>/<HH>/<time>-<CHAN>[_<LC>].<STA>" for a segment whose first
// sample lies at time (seconds since 1970, UTC).
std::string SegmentPath(std::string_view dataDir, std::string_view station,
                        std::string_view channel, std::string_view locationCode, double time);

// Creates <data>/<STA>/<HH> for the segment of time (existing directories are fine);
// returns whether the hour directory exists afterwards.
bool MakeSegmentDirectories(std::string_view dataDir, std::string_view station, double time);

// Returns the channel codes of a CHAN or FILE value split at commas and spaces.
std::vector<std::string> SplitCodes(std::string_view list);

// True when some registered server has the station, the location code and at least one
// of the codes.
using ServedByServer = std::function<bool(std::string_view station, std::string_view locationCode,
                                          std::span<const std::string> codes)>;

// Receives each report line of CreateDiskLoops.
using ReportLine = std::function<void(std::string_view line)>;

// Creates and fills (0x30, SIZEMB MiB) every configured disk-loop file that does not
// exist yet, for the groups a registered server serves; existing files stay untouched.
// Every outcome goes to report.
void CreateDiskLoops(const CSettings& settings, const ServedByServer& servedBy,
                     const ReportLine& report);

} // namespace kel
