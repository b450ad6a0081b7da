#include "platform/profile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "util/file_descriptor.h"
#include "util/log.h"
#include "util/mutex.h"
#include "util/text.h"
#include "util/write_all.h"

namespace kel {

namespace {

// Every rewrite of every profile file goes through this lock, so that concurrent
// writers of different keys never replace each other's changes.
std::mutex& WriteLock() {
    static std::mutex lock;
    return lock;
}

enum class ReadStatus { kOk, kMissing, kFailed, kTooLarge };

// Reads the whole of a regular file of at most kMaxProfileFileBytes into out; the status
// of the file read into info.
ReadStatus ReadWholeFile(const std::string& path, std::string& out, struct stat& info) {
    out.clear();
    // O_NONBLOCK keeps a FIFO given as settings file from blocking the open.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid())
        return (errno == ENOENT || errno == ENOTDIR) ? ReadStatus::kMissing : ReadStatus::kFailed;
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return ReadStatus::kFailed;
    if (info.st_size > static_cast<off_t>(kMaxProfileFileBytes))
        return ReadStatus::kTooLarge;
    out.reserve(static_cast<size_t>(info.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return ReadStatus::kFailed;
        if (n == 0)
            break;
        out.append(buffer, static_cast<size_t>(n));
        // A file that grows while it is read.
        if (out.size() > kMaxProfileFileBytes)
            return ReadStatus::kTooLarge;
    }
    return ReadStatus::kOk;
}

enum class LineKind { kOther, kSection, kKey };

struct ParsedLine {
    LineKind kind = LineKind::kOther;
    std::string_view name;
    // Key lines: where the "=" is.
    size_t equals = 0;
};

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// line is one line without its "\n". Outside the wanted section only section lines
// matter, so without keysWanted a key line is not looked into.
ParsedLine ParseLine(std::string_view line, bool keysWanted) {
    ParsedLine parsed;
    size_t first = 0;
    while (first < line.size() && IsBlank(line[first]))
        ++first;
    if (first < line.size() && line[first] == '[') {
        // A "[" line without "]" is neither a section nor a key. The name ends at the
        // first "]", as the profile functions read it: what follows (a comment that
        // holds a "]" of its own, say) is no part of it.
        const size_t close = line.find(']', first);
        if (close != std::string_view::npos && close > first) {
            parsed.kind = LineKind::kSection;
            parsed.name = Trim(line.substr(first + 1, close - first - 1));
        }
        return parsed;
    }
    if (!keysWanted)
        return parsed;
    const size_t eq = line.find('=', first);
    if (eq == std::string_view::npos)
        return parsed;
    size_t nameEnd = eq;
    while (nameEnd > first && IsBlank(line[nameEnd - 1]))
        --nameEnd;
    if (nameEnd == first)
        return parsed;
    parsed.kind = LineKind::kKey;
    parsed.name = line.substr(first, nameEnd - first);
    parsed.equals = eq;
    return parsed;
}

// The trimmed extent of the value of a key line whose "=" is at eq.
std::pair<size_t, size_t> ValueExtent(std::string_view line, size_t eq) {
    size_t begin = eq + 1;
    while (begin < line.size() && IsBlank(line[begin]))
        ++begin;
    size_t end = line.size();
    while (end > begin && IsBlank(line[end - 1]))
        --end;
    if (begin == end) {
        // Empty value: a new one goes after the blanks behind "=", before a CR.
        begin = eq + 1;
        while (begin < line.size() && (line[begin] == ' ' || line[begin] == '\t'))
            ++begin;
        end = begin;
    }
    return {begin, end};
}

// Walks the lines of a file's bytes: start offset, the line without "\n", and the offset
// just after its "\n" (or the end of the data for a last line without one).
class LineCursor {
public:
    explicit LineCursor(std::string_view data) : data_(data) {}
    bool Next() {
        if (next_ >= data_.size())
            return false;
        start_ = next_;
        const size_t nl = data_.find('\n', start_);
        const size_t end = nl == std::string_view::npos ? data_.size() : nl;
        line_ = data_.substr(start_, end - start_);
        next_ = nl == std::string_view::npos ? data_.size() : nl + 1;
        return true;
    }
    size_t start() const { return start_; }
    size_t next() const { return next_; }
    std::string_view line() const { return line_; }
    bool hasLineEnd() const { return next_ > start_ + line_.size(); }

private:
    std::string_view data_;
    size_t start_ = 0;
    size_t next_ = 0;
    std::string_view line_;
};

// Where a key is, or would go, in a file.
struct KeyLocation {
    bool sectionFound = false;
    bool keyFound = false;
    // keyFound: the value's extent in the data.
    size_t valueBegin = 0;
    size_t valueEnd = 0;
    // sectionFound, !keyFound: the end of the section's last key line (or of its header).
    size_t insertAt = 0;
    // Whether the line ending at insertAt has its "\n".
    bool insertAfterLineEnd = true;
};

KeyLocation LocateKey(std::string_view data, std::string_view section, std::string_view key) {
    KeyLocation where;
    LineCursor cursor(data);
    while (cursor.Next()) {
        const ParsedLine parsed = ParseLine(cursor.line(), where.sectionFound);
        if (parsed.kind == LineKind::kSection) {
            // Only the first section of a name counts.
            if (where.sectionFound)
                break;
            if (EqualsIgnoreCase(parsed.name, section)) {
                where.sectionFound = true;
                where.insertAt = cursor.next();
                where.insertAfterLineEnd = cursor.hasLineEnd();
            }
            continue;
        }
        if (!where.sectionFound || parsed.kind != LineKind::kKey)
            continue;
        if (EqualsIgnoreCase(parsed.name, key)) {
            where.keyFound = true;
            const auto [begin, end] = ValueExtent(cursor.line(), parsed.equals);
            where.valueBegin = cursor.start() + begin;
            where.valueEnd = cursor.start() + end;
            break;
        }
        where.insertAt = cursor.next();
        where.insertAfterLineEnd = cursor.hasLineEnd();
    }
    return where;
}

// A settings file's text and where the key lines of each section are, so that a lookup
// reads one section instead of the whole file.
class ProfileText {
public:
    explicit ProfileText(std::string text) : text_(std::move(text)) {}

    const std::string& text() const { return text_; }

    // Returns the value of key in section, nothing when either is missing.
    std::optional<std::string_view> Find(std::string_view section, std::string_view key) {
        if (!indexed_)
            IndexSections();
        const auto found = sections_.find(ToUpper(section));
        if (found == sections_.end())
            return std::nullopt;
        const std::string_view text(text_);
        LineCursor cursor(
            text.substr(found->second.first, found->second.second - found->second.first));
        while (cursor.Next()) {
            const ParsedLine parsed = ParseLine(cursor.line(), true);
            if (parsed.kind == LineKind::kKey && EqualsIgnoreCase(parsed.name, key)) {
                const auto [begin, end] = ValueExtent(cursor.line(), parsed.equals);
                return cursor.line().substr(begin, end - begin);
            }
        }
        return std::nullopt;
    }

private:
    // Made at the first lookup, not at each write: the resume-time writer may replace a
    // file many times between two lookups.
    void IndexSections() {
        indexed_ = true;
        // Only the first section of a name counts; its key lines run to the next section
        // line of any name.
        std::pair<size_t, size_t>* open = nullptr;
        LineCursor cursor(text_);
        while (cursor.Next()) {
            const ParsedLine parsed = ParseLine(cursor.line(), false);
            if (parsed.kind != LineKind::kSection)
                continue;
            if (open != nullptr)
                open->second = cursor.start();
            const auto [entry, added] =
                sections_.try_emplace(ToUpper(parsed.name), cursor.next(), text_.size());
            open = added ? &entry->second : nullptr;
        }
    }

    std::string text_;
    bool indexed_ = false;
    // Per section name in upper case: the extent of the lines after its first section line.
    std::unordered_map<std::string, std::pair<size_t, size_t>> sections_;
};

// What tells one state of a file from the next: a rewrite in place changes the
// modification time (to the nanosecond, so two writes within a second differ) or the
// size, a replacement the inode.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    time_t modifiedSeconds = 0;
    long modifiedNanoseconds = 0;

    explicit FileIdentity(const struct stat& st)
        : device(st.st_dev), inode(st.st_ino), size(st.st_size), modifiedSeconds(st.st_mtim.tv_sec),
          modifiedNanoseconds(st.st_mtim.tv_nsec) {}
    bool operator==(const FileIdentity&) const = default;
};

// The text of each settings file as last read or written, so that a lookup costs a stat
// of the file instead of a read of all of it.
class ProfileCache {
public:
    // Calls use(status, text) with the file's text (null unless status is kOk); reads
    // the file again only when it changed since it was last read or written.
    template <typename Use> void With(const std::string& path, Use use) EXCLUDES(mutex_) {
        bool firstTooLarge = false;
        struct stat info {};
        {
            const MutexLock lock(mutex_);
            const ReadStatus status = Load(path, info);
            if (status == ReadStatus::kOk) {
                use(status, &files_.find(path)->second.text);
            } else {
                use(status, static_cast<ProfileText*>(nullptr));
                if (status == ReadStatus::kTooLarge)
                    firstTooLarge = tooLargeReported_.insert(path).second;
            }
        }
        // Logged outside the lock: the log may read settings of its own.
        if (firstTooLarge)
            LogWriteF("ERROR: Settings file too large (%s, %lld bytes, at most %zu), not read!",
                      path.c_str(), static_cast<long long>(info.st_size), kMaxProfileFileBytes);
    }

    // Keeps text as the file's text after a write that left the file as info tells.
    void Store(const std::string& path, std::string text, const struct stat& info)
        EXCLUDES(mutex_) {
        const MutexLock lock(mutex_);
        files_.insert_or_assign(path, CachedFile{FileIdentity(info), ProfileText(std::move(text))});
    }

private:
    struct CachedFile {
        FileIdentity identity;
        ProfileText text;
        // Whether a later change is sure to show in the identity (see Settled).
        bool settled = true;
    };

    // File times are coarse (a clock tick, on some file systems a second) and a freed
    // inode is soon given again, so a file replaced twice within one tick may look as
    // before. A text read from disk is trusted only when the read began this long after
    // the file's modification time; until then each lookup reads it again. The logger's
    // own writes are trusted at once: a foreign write could only look like one of them
    // after replacing the file twice.
    static constexpr time_t kSettleSeconds = 2;

    static bool Settled(const struct timespec& readStart, const struct stat& info) {
        return readStart.tv_sec - info.st_mtim.tv_sec > kSettleSeconds;
    }

    // Brings the entry of path up to date when the file is there; info gets its status.
    ReadStatus Load(const std::string& path, struct stat& info) REQUIRES(mutex_) {
        const auto cached = files_.find(path);
        if (cached != files_.end() && cached->second.settled && ::stat(path.c_str(), &info) == 0 &&
            FileIdentity(info) == cached->second.identity)
            return ReadStatus::kOk;
        struct timespec readStart {};
        ::clock_gettime(CLOCK_REALTIME, &readStart);
        std::string text;
        const ReadStatus status = ReadWholeFile(path, text, info);
        if (status == ReadStatus::kOk)
            files_.insert_or_assign(path,
                                    CachedFile{FileIdentity(info), ProfileText(std::move(text)),
                                               Settled(readStart, info)});
        else
            files_.erase(path);
        return status;
    }

    Mutex mutex_;
    std::map<std::string, CachedFile> files_ GUARDED_BY(mutex_);
    std::set<std::string> tooLargeReported_ GUARDED_BY(mutex_);
};

ProfileCache& Cache() {
    static ProfileCache cache;
    return cache;
}

// The line end of the file's first line; LF when it has none.
std::string_view LineEndOf(std::string_view data) {
    const size_t nl = data.find('\n');
    if (nl != std::string_view::npos && nl > 0 && data[nl - 1] == '\r')
        return "\r\n";
    return "\n";
}

bool LastLineBlank(std::string_view data) {
    // data ends with "\n" here.
    const std::string_view body = data.substr(0, data.size() - 1);
    const size_t nl = body.rfind('\n');
    const std::string_view last = nl == std::string_view::npos ? body : body.substr(nl + 1);
    return Trim(last).empty();
}

std::string UpdatedText(std::string_view data, std::string_view section, std::string_view key,
                        std::string_view value) {
    const KeyLocation where = LocateKey(data, section, key);
    const std::string_view eol = LineEndOf(data);
    std::string out;
    out.reserve(data.size() + section.size() + key.size() + value.size() + 8);
    if (where.keyFound) {
        out.append(data.substr(0, where.valueBegin));
        out.append(value);
        out.append(data.substr(where.valueEnd));
        return out;
    }
    if (where.sectionFound) {
        out.append(data.substr(0, where.insertAt));
        if (!where.insertAfterLineEnd)
            out.append(eol);
        out.append(key).append("=").append(value).append(eol);
        out.append(data.substr(where.insertAt));
        return out;
    }
    out.append(data);
    if (!out.empty() && out.back() != '\n')
        out.append(eol);
    // A blank line between the last section and the new one, as people write them.
    if (!out.empty() && !LastLineBlank(out))
        out.append(eol);
    out.append("[").append(section).append("]").append(eol);
    out.append(key).append("=").append(value).append(eol);
    return out;
}

// Permission bits a newly created file gets, as open(0666) would give it.
mode_t NewFileMode() {
    static const mode_t mode = [] {
        // The umask is read from /proc: umask() can only be read by changing it, which
        // would race with other threads creating files.
        mode_t mask = 022;
        if (FILE* status = std::fopen("/proc/self/status", "re")) {
            char line[256];
            while (std::fgets(line, sizeof line, status) != nullptr) {
                unsigned value = 0;
                if (std::sscanf(line, "Umask: %o", &value) == 1) {
                    mask = static_cast<mode_t>(value);
                    break;
                }
            }
            std::fclose(status);
        }
        return static_cast<mode_t>(0666 & ~mask);
    }();
    return mode;
}

// The file a write replaces: the target of a symbolic link, else path itself.
std::string WriteTarget(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char resolved[PATH_MAX];
        if (::realpath(path.c_str(), resolved) != nullptr)
            return resolved;
    }
    return path;
}

// Replaces path by bytes through a temporary file in the same directory, with the
// permissions of original (a new file's when null) and, where allowed, its owner. No
// fsync: the rename alone guarantees that a crashed process leaves the old or the new
// file whole. tempFailed tells whether the temporary file could not be made; written gets
// the status of the new file.
bool ReplaceFile(const std::string& path, std::string_view bytes, const struct stat* original,
                 bool& tempFailed, struct stat& written) {
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string temp = dir + "/." + base + ".XXXXXX";
    FileDescriptor fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (!fd.valid()) {
        tempFailed = true;
        return false;
    }
    const mode_t mode = original != nullptr ? (original->st_mode & 07777) : NewFileMode();
    if (original != nullptr) {
        // Only root may give a file away; for others this keeps the group at best.
        [[maybe_unused]] const int ignored = ::fchown(fd.get(), original->st_uid, original->st_gid);
    }
    // The status is taken before the close: neither the close nor the rename changes the
    // modification time.
    const bool complete = WriteAll(fd.get(), bytes.data(), bytes.size()) &&
                          ::fchmod(fd.get(), mode) == 0 && ::fstat(fd.get(), &written) == 0 &&
                          fd.Close();
    if (!complete || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

// Rewrites the existing file path with bytes in place: for a settings file that may be
// written in a directory that may not (no temporary file can be made beside it). A
// crash in the middle may leave it half written, which the rename avoids elsewhere.
// written gets the status of the file after the rewrite.
bool RewriteInPlace(const std::string& path, std::string_view bytes, struct stat& written) {
    FileDescriptor fd = OpenForWriting(path);
    if (!fd.valid())
        return false;
    // Written before the file is cut to size, so a full disk leaves the old text whole.
    if (WriteAt(fd.get(), bytes.data(), bytes.size(), 0) != static_cast<int64_t>(bytes.size()))
        return false;
    return ::ftruncate(fd.get(), static_cast<off_t>(bytes.size())) == 0 &&
           ::fstat(fd.get(), &written) == 0 && fd.Close();
}

// Logs the first failed write of each settings file: later ones would only repeat it.
void ReportFailedWrite(const std::string& path) {
    static std::vector<std::string> reported;
    if (std::find(reported.begin(), reported.end(), path) != reported.end())
        return;
    reported.push_back(path);
    LogWriteF("ERROR: Couldn't write settings file (%s)!", path.c_str());
}

bool HasLineBreakOrNul(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

} // namespace

std::string GetProfileString(const std::string& path, std::string_view section,
                             std::string_view key, std::string_view defaultValue,
                             size_t bufferSize) {
    if (bufferSize == 0)
        return {};
    std::string result;
    Cache().With(path, [&](ReadStatus, ProfileText* text) {
        const std::optional<std::string_view> value =
            text != nullptr ? text->Find(Trim(section), Trim(key)) : std::nullopt;
        result = (value ? *value : defaultValue).substr(0, bufferSize - 1);
    });
    return result;
}

int GetProfileInt(const std::string& path, std::string_view section, std::string_view key,
                  int defaultValue) {
    int result = defaultValue;
    Cache().With(path, [&](ReadStatus, ProfileText* text) {
        if (text == nullptr)
            return;
        if (const std::optional<std::string_view> value = text->Find(Trim(section), Trim(key)))
            result = ParseLeadingInt(*value);
    });
    return result;
}

bool WriteProfileString(const std::string& path, std::string_view section, std::string_view key,
                        std::string_view value) {
    const ProfileEntry entry{section, key, value};
    return WriteProfileStrings(path, std::span<const ProfileEntry>(&entry, 1));
}

bool WriteProfileStrings(const std::string& path, std::span<const ProfileEntry> entries) {
    for (const ProfileEntry& e : entries) {
        const std::string_view section = Trim(e.section);
        const std::string_view key = Trim(e.key);
        if (section.empty() || key.empty() || key.front() == '[' ||
            key.find('=') != std::string_view::npos || HasLineBreakOrNul(section) ||
            HasLineBreakOrNul(key) || HasLineBreakOrNul(e.value))
            return false;
    }

    const std::lock_guard<std::mutex> guard(WriteLock());
    const std::string target = WriteTarget(path);
    // The text comes from the cache: a write reads the file only when it changed since
    // it was last read or written.
    ReadStatus status = ReadStatus::kFailed;
    struct stat original {};
    std::string text;
    Cache().With(target, [&](ReadStatus s, const ProfileText* data) {
        status = s;
        if (status == ReadStatus::kOk && ::stat(target.c_str(), &original) != 0)
            status = ReadStatus::kFailed;
        if (status != ReadStatus::kOk && status != ReadStatus::kMissing)
            return;
        text = data != nullptr ? data->text() : std::string();
        for (const ProfileEntry& e : entries)
            text = UpdatedText(text, Trim(e.section), Trim(e.key), e.value);
    });
    bool written = false;
    bool tempFailed = false;
    struct stat after {};
    switch (status) {
    case ReadStatus::kOk:
        written = ReplaceFile(target, text, &original, tempFailed, after) ||
                  (tempFailed && RewriteInPlace(target, text, after));
        break;
    case ReadStatus::kMissing:
        written = ReplaceFile(target, text, nullptr, tempFailed, after);
        break;
    case ReadStatus::kFailed:
    case ReadStatus::kTooLarge:
        break;
    }
    if (!written) {
        ReportFailedWrite(target);
        return false;
    }
    Cache().Store(target, text, after);
    if (target != path)
        Cache().Store(path, std::move(text), after);
    return written;
}

bool ProfileFileReadable(const std::string& path) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    return fd.valid() && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<uint64_t> OversizedProfileFile(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || st.st_size <= static_cast<off_t>(kMaxProfileFileBytes))
        return std::nullopt;
    return static_cast<uint64_t>(st.st_size);
}

} // namespace kel
