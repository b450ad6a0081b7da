#include "store/data_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <ctime>
#include <filesystem>
#include <new>
#include <system_error>
#include <vector>

#include "config/channel_index.h"
#include "config/settings_keys.h"
#include "platform/profile.h"
#include "util/file_descriptor.h"
#include "util/text.h"
#include "util/write_all.h"

namespace kel {

namespace {

// True when path names the data directory or a file inside it: it begins with dataDir
// (ignoring case) followed by a separator or nothing, so a longer name that merely
// begins with the directory's name (station KELB under DIR=KEL) is not inside it.
bool InDataDirectory(std::string_view dataDir, std::string_view path) {
    if (dataDir.empty() || !StartsWithIgnoreCase(path, dataDir))
        return false;
    // The order matters: the length test comes before the index, so path[dataDir.size()] is read
    // only when path is longer than dataDir.
    return dataDir.back() == '/' || path.size() == dataDir.size() || path[dataDir.size()] == '/';
}

} // namespace

std::string FullPath(std::string_view dataDir, std::string_view path) {
    std::string p = SlashesForward(path);
    // Under an absolute POSIX data directory an absolute path means itself, as a path
    // with a drive letter does.
    const bool absolute = p.starts_with("/") && dataDir.starts_with("/");
    if (dataDir.empty() || InDataDirectory(dataDir, p) || absolute || p.starts_with("//") ||
        (p.size() > 1 && p[1] == ':'))
        return p;
    // Exactly one separator joins the parts: under KEL, both "AAA/x.DAT" and "/AAA/x.DAT" become
    // "KEL/AAA/x.DAT".
    const bool joined = (!dataDir.empty() && dataDir.back() == '/') || p.starts_with("/");
    std::string out(dataDir);
    if (!joined)
        out.push_back('/');
    out.append(p);
    return out;
}

std::string RelativePath(std::string_view dataDir, std::string_view path) {
    std::string p = SlashesForward(path);
    // Network paths ("//server/...") are stored whole. An absolute POSIX data directory
    // begins with a single "/" and its files are stored relative to it like any other.
    if (p.starts_with("//") || !InDataDirectory(dataDir, p))
        return p;
    // The separator after the data directory goes too, unless the directory ends in it.
    const size_t cut = dataDir.size() + (dataDir.back() == '/' ? 0 : 1);
    // When path is the directory itself, cut lies one past its end: "/data" has 5 characters and
    // cut is 6. substr would throw there, so the result is empty text.
    return cut <= p.size() ? p.substr(cut) : std::string();
}

bool ResolvesInside(std::string_view dir, std::string_view path) {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::weakly_canonical(dir, ec);
    if (ec)
        return false;
    const std::filesystem::path target = std::filesystem::weakly_canonical(path, ec);
    if (ec)
        return false;
    // A directory that does not exist yet keeps the trailing separator it is spelt with.
    if (!base.has_filename())
        base = base.parent_path();
    const std::filesystem::path relative = target.lexically_relative(base);
    return !relative.empty() && relative != "." && *relative.begin() != "..";
}

std::vector<std::string> SplitCodes(std::string_view list) {
    std::vector<std::string> codes;
    size_t pos = 0;
    while (pos < list.size()) {
        const size_t end = list.find_first_of(", ", pos);
        const size_t stop = end == std::string_view::npos ? list.size() : end;
        // Separators in a row give no empty codes. "BHZ, BHN" yields BHZ at 0 to 3, nothing
        // between the comma and the space, then BHN from 5. An empty list gives no codes.
        if (stop > pos)
            codes.emplace_back(list.substr(pos, stop - pos));
        pos = stop + 1;
    }
    return codes;
}

std::string DiskLoopPath(std::string_view dataDir, std::string_view channel,
                         const DiskLoopNaming& naming) {
    const std::string data(dataDir);
    const std::string sta(naming.station);
    const std::string chan(channel);
    if (!naming.fileItem.empty())
        return FormatText("%s/%s/", data.c_str(), sta.c_str()) + std::string(naming.fileItem);
    if (naming.fileList.empty())
        return {};
    bool listed = false;
    for (const std::string& item : SplitCodes(naming.fileList))
        listed = listed || EqualsIgnoreCase(item, channel);
    if (!listed)
        return {};
    if ((naming.kind == ServerKind::kIsi && channel.size() >= 4) ||
        MatchedLcode(naming.locationCode) == "??")
        return FormatText("%s/%s/%s_%s.DAT", data.c_str(), sta.c_str(), sta.c_str(), chan.c_str());
    const std::string lc(naming.locationCode);
    return FormatText("%s/%s/%s_%s_%s.DAT", data.c_str(), sta.c_str(), sta.c_str(), chan.c_str(),
                      lc.c_str());
}

namespace {

// The values of group n; empty ones when n is out of range.
const GroupSettings& GroupValues(const CSettings& settings, int n) {
    // Static, because the function returns a reference that must outlive the call.
    static const GroupSettings kNone;
    const GroupSettings* values = settings.Group(n);
    return values != nullptr ? *values : kNone;
}

void CreateOneLoop(const std::string& path, int sizeMb, const ReportLine& report) {
    if (OpenForWritingNoFollow(path))
        return;
    report(FormatText("Create file (%s), size=%d Mb ...", path.c_str(), sizeMb));
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
        report(FormatText("Error create file (%s)!!!", path.c_str()));
        return;
    }
    std::vector<unsigned char> buffer;
    try {
        buffer.assign(kMiB, kLoopFiller);
    } catch (const std::bad_alloc&) {
        report(FormatText("Error allocate %d bytes!!!", static_cast<int>(kMiB)));
        ::close(fd);
        return;
    }
    report(FormatText("Filling file (%s)...", path.c_str()));
    for (int i = 0; i < sizeMb; ++i) {
        if (!WriteAll(fd, buffer.data(), buffer.size())) {
            report(FormatText("Error filling file (%s)!!!", path.c_str()));
            break;
        }
    }
    report(FormatText("File created (%s). Size=%d Mb", path.c_str(), sizeMb));
    ::close(fd);
}

} // namespace

std::string GroupDiskLoopPath(const CSettings& settings, int group, std::string_view channel) {
    const std::string section = GroupSection(group);
    const std::string fileItem =
        GetProfileString(settings.GetIniFile(), section, ChannelFileKey(channel), "", 1024);
    const std::string fileList =
        GetProfileString(settings.GetIniFile(), section, settings_key::kGroupFile.key, "", 1024);
    // Station and channel codes are spelt as channel selection spells them (upper case),
    // so that the file made at start-up is the one the channel then looks for.
    const GroupSettings& values = GroupValues(settings, group);
    const std::string station = ToUpper(values.station);
    const ServerKind kind = ParseServerKind(values.srvType);
    const DiskLoopNaming naming{station, values.lcode, kind, fileList, fileItem};
    return DiskLoopPath(SlashesForward(settings.GetDataDir()), ToUpper(channel), naming);
}

void CreateDiskLoops(const CSettings& settings, const ServedByServer& servedBy,
                     const ReportLine& report) {
    const int groups = settings.System().groups;
    const std::string dataDir = SlashesForward(settings.GetDataDir());
    for (int n = 1; n <= groups; ++n) {
        const GroupSettings& values = GroupValues(settings, n);
        const std::string station = ToUpper(values.station);
        const std::string& lcode = values.lcode;
        std::vector<std::string> codes;
        std::string firstWithout;
        bool laterLoops = false;
        for (std::string& code : SplitCodes(ToUpper(values.chan))) {
            if (code.size() > kMaxChannelCodeLength) {
                report(FormatText("Group %d: channel code (%s) longer than %zu characters not used",
                                  n, code.c_str(), kMaxChannelCodeLength));
                continue;
            }
            if (codes.size() == kMaxGroupChannels) {
                // The later channels are acquired all the same; only a disk loop of one of
                // them is not made here.
                if (firstWithout.empty())
                    firstWithout = code;
                laterLoops = laterLoops || !GroupDiskLoopPath(settings, n, code).empty();
                continue;
            }
            codes.push_back(std::move(code));
        }
        if (laterLoops)
            report(FormatText("Group %d: disk-loop files are made for the first %d channel codes "
                              "only, none for (%s) and later",
                              n, kMaxGroupChannels, firstWithout.c_str()));
        if (!servedBy || !servedBy(station, lcode, codes))
            continue;
        std::error_code ec;
        std::filesystem::create_directories(dataDir, ec);
        std::filesystem::create_directories(dataDir + "/" + station, ec);
        const int sizeMb = values.sizeMb;
        for (const std::string& code : codes) {
            const std::string path = GroupDiskLoopPath(settings, n, code);
            if (path.empty())
                continue;
            CreateOneLoop(path, sizeMb, report);
        }
    }
}

std::string SegmentPath(std::string_view dataDir, std::string_view station,
                        std::string_view channel, std::string_view locationCode, double time) {
    const std::time_t t = static_cast<std::time_t>(std::trunc(time));
    std::tm tm{};
    gmtime_r(&t, &tm);
    const std::string data(dataDir);
    const std::string sta(station);
    const std::string chan(channel);
    const std::string lc(locationCode);
    const std::string hourDir = FormatText("%s/%s/%02d", data.c_str(), sta.c_str(), tm.tm_hour);
    if (!lc.empty() && MatchedLcode(lc) != "??")
        return FormatText("%s/%04d%02d%02d-%02d%02d%02d-%3s_%2s.%3s", hourDir.c_str(),
                          tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                          tm.tm_sec, chan.c_str(), lc.c_str(), sta.c_str());
    return FormatText("%s/%04d%02d%02d-%02d%02d%02d-%3s.%3s", hourDir.c_str(), tm.tm_year + 1900,
                      tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, chan.c_str(),
                      sta.c_str());
}

bool MakeSegmentDirectories(std::string_view dataDir, std::string_view station, double time) {
    const std::time_t t = static_cast<std::time_t>(std::trunc(time));
    std::tm tm{};
    gmtime_r(&t, &tm);
    const std::string stationDir = std::string(dataDir) + "/" + std::string(station);
    const std::string hourDir = stationDir + FormatText("/%02d", tm.tm_hour);
    std::error_code ec;
    std::filesystem::create_directories(hourDir, ec);
    // The directory itself is tested because create_directories also returns false when it already
    // existed, which counts as success here.
    return std::filesystem::is_directory(hourDir, ec);
}

} // namespace kel
