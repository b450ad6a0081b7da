#include "util/log.h"

#include "build_settings.h"
#include "util/file_descriptor.h"
#include "util/printable_text.h"
#include "util/text.h"
#include "util/write_all.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kel {

namespace {

// Longest log directory, its final "/" included.
constexpr size_t kMaxDirectory = 1023;
// Line length without the message: stamp, two blanks, tag, "#" and CR LF.
constexpr size_t kPlainOverhead = 37;
// A counted line adds " (", ")" and the digits of the count.
constexpr size_t kCountedOverhead = kPlainOverhead + 3;

// True when the size bytes before end are exactly expected.
bool TailEquals(int fd, off_t end, const char* expected, size_t size) {
    // The caller keeps size within the line buffer. pread may return less than asked, so the loop
    // continues from the bytes already held; a file that has become shorter ends it with false.
    if (size == 0 || end < static_cast<off_t>(size))
        return false;
    char tail[LogFile::kLineSize];
    size_t done = 0;
    while (done < size) {
        const ssize_t n =
            pread(fd, tail + done, size - done, end - static_cast<off_t>(size - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return std::memcmp(tail, expected, size) == 0;
}

// Expects a value of zero or more: 9 gives 1 and 10 gives 2.
size_t DecimalDigits(int value) {
    size_t digits = 1;
    for (; value >= 10; value /= 10)
        ++digits;
    return digits;
}

// Copies message into out as it goes into the file: every byte outside printable ASCII
// as a hex escape (a line break would forge a line and misplace the fold, a control byte
// would reach the terminal of whoever reads the file), cut to kMaxMessage bytes, never
// inside an escape. Returns the length copied.
size_t CleanMessage(std::string_view message, char* out) {
    const std::string clean = PrintableText(message, LogFile::kMaxMessage);
    std::memcpy(out, clean.data(), clean.size());
    return clean.size();
}

bool MakeOneDirectory(const std::string& path) {
    if (mkdir(path.c_str(), 0777) == 0)
        return true;
    struct stat info;
    // EEXIST is also reported for a plain file, so stat must confirm that the path is a directory.
    return errno == EEXIST && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Rebuilds dir with "/" after every piece and creates each level but drive pieces
// ("D:"). A leading "/" is kept so that absolute directories stay absolute.
bool MakeLogDirectory(std::string_view dir, std::string* made) {
    // "D:/logs//run" becomes "D:/logs/run/" with levels 8 and 12, so "D:/logs/" is created before
    // "D:/logs/run/" and "D:/" is not attempted. Empty input becomes "./".
    const std::string text = SlashesForward(dir);
    std::string built = text.starts_with('/') ? "/" : "";
    std::vector<size_t> levels;
    for (size_t pos = 0; pos < text.size();) {
        size_t slash = text.find('/', pos);
        if (slash == std::string::npos)
            slash = text.size();
        const std::string_view piece(text.data() + pos, slash - pos);
        pos = slash + 1;
        if (piece.empty())
            continue;
        built.append(piece);
        built.push_back('/');
        if (piece.back() != ':')
            levels.push_back(built.size());
    }
    if (built.empty())
        built = "./";
    // Checked before the first mkdir, so a path that is too long creates nothing.
    if (built.size() > kMaxDirectory)
        return false;
    for (size_t level : levels)
        if (!MakeOneDirectory(built.substr(0, level)))
            return false;
    *made = std::move(built);
    return true;
}

int FormatStamp(const std::tm& t, char* out, size_t size) {
    // localtime_r keeps every field in its range; the bounds tell the compiler so, and
    // the stamp its 19 characters.
    return std::snprintf(out, size, "%02d:%02d:%02d %02d.%02d.%04d", std::clamp(t.tm_hour, 0, 23),
                         std::clamp(t.tm_min, 0, 59), std::clamp(t.tm_sec, 0, 60),
                         std::clamp(t.tm_mday, 1, 31), std::clamp(t.tm_mon + 1, 1, 12),
                         std::clamp(t.tm_year + 1900, 0, 9999));
}

} // namespace

LogFile::LogFile(Clock clock)
    : clock_(std::move(clock)),
      startMessage_(std::string("KEL_Harvo (") + build::kVersion + ") started...") {}

bool LogFile::Init(std::string_view dir, std::string_view level) {
    std::lock_guard<std::mutex> guard(lock_);
    // Logging is switched off first, so a failed Init leaves it off even if an earlier one
    // succeeded.
    enabled_ = false;
    debug_ = false;
    std::string made;
    if (!MakeLogDirectory(dir, &made))
        return false;
    directory_ = std::move(made);
    enabled_ = true;
    debug_ = EqualsIgnoreCase(level, "DEBUG");
    return true;
}

// A last length of 0 can never equal the length of a real line, which is at least 37, so the next
// message is bound to start a new line.
void LogFile::ResetRun() {
    repeatCount_ = 1;
    lastMessageLength_ = 0;
    lastLineLength_ = 0;
    lastDay_ = 0;
}

// Writes at offset 0 and would overwrite existing text, so it is meant for a file just created.
bool LogFile::WriteHeader(int fd, const char* stamp) {
    std::tm start{};
    if (localtime_r(&startTime_, &start) == nullptr)
        return false;
    char line[kLineSize];
    const int length = std::snprintf(
        line, sizeof line,
        "%s  #[KEL_Harvo] KEL_Harvo (%s) is working since %02d:%02d:%02d %02d.%02d.%04d#\r\n",
        stamp, build::kVersion, start.tm_hour, start.tm_min, start.tm_sec, start.tm_mday,
        start.tm_mon + 1, start.tm_year + 1900);
    return length > 0 && static_cast<size_t>(length) < sizeof line &&
           WriteAt(fd, line, static_cast<size_t>(length), 0) == length;
}

bool LogFile::Write(std::string_view message) {
    if (!enabled_)
        return false;
    std::lock_guard<std::mutex> guard(lock_);

    const std::time_t now = clock_ ? clock_() : std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) == nullptr)
        return false;
    char stamp[sizeof firstStamp_];
    FormatStamp(local, stamp, sizeof stamp);
    // Packs the date into one number, so 9 March 2024 gives 20240309, while the file is named
    // 09032024.log.
    const int day = (local.tm_year + 1900) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday;
    char path[kMaxDirectory + 32];
    std::snprintf(path, sizeof path, "%s%02d%02d%04d.log", directory_.c_str(), local.tm_mday,
                  local.tm_mon + 1, local.tm_year + 1900);

    bool created = true;
    // O_EXCL tells whether this very call created the file, so only its creator writes the header,
    // even when two processes start the day together.
    FileDescriptor file(open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!file.valid() && errno == EEXIST) {
        created = false;
        file = FileDescriptor(open(path, O_RDWR | O_CLOEXEC));
    }
    if (!file.valid())
        return false;
    if (created) {
        // A run never spans two files.
        ResetRun();
        if (startTime_ != 0 && !WriteHeader(file.get(), stamp))
            return false;
    }
    // Set after the header step, so the file created by the first start message has no header,
    // while files created on later days do.
    if (message.starts_with(startMessage_))
        startTime_ = now;
    // An empty message still creates the day's file and its header but adds no line.
    if (message.empty())
        return true;

    char text[kMaxMessage];
    const size_t length = CleanMessage(message, text);
    const off_t end = lseek(file.get(), 0, SEEK_END);
    if (end < 0) {
        ResetRun();
        return false;
    }

    char line[kLineSize];
    int lineLength = 0;
    off_t offset = end;
    // The INT_MAX test starts a new line before the counter could overflow.
    const bool sameRun = lastMessageLength_ == length && lastDay_ == day &&
                         std::memcmp(lastMessage_, text, length) == 0 && repeatCount_ < INT_MAX;
    // The run's line is rewritten only while the file still ends with it as written;
    // when another program appended to or replaced the file, a new run begins.
    const size_t previous = repeatCount_ == 1
                                ? length + kPlainOverhead
                                : length + kCountedOverhead + DecimalDigits(repeatCount_);
    if (sameRun && previous == lastLineLength_ &&
        TailEquals(file.get(), end, lastLine_, lastLineLength_)) {
        ++repeatCount_;
        // The new line starts where the old one did and is never shorter, for example 42 bytes,
        // then 46 with " (2)", so it covers the old text without truncating the file. The stamp
        // remains that of the first occurrence.
        offset = end - static_cast<off_t>(previous);
        lineLength = std::snprintf(line, sizeof line, "%s  #[KEL_Harvo] %.*s (%d)#\r\n",
                                   firstStamp_, static_cast<int>(length), text, repeatCount_);
    } else {
        repeatCount_ = 1;
        std::memcpy(firstStamp_, stamp, sizeof firstStamp_);
        std::memcpy(lastMessage_, text, length);
        lastMessageLength_ = length;
        lastDay_ = day;
        lineLength = std::snprintf(line, sizeof line, "%s  #[KEL_Harvo] %.*s#\r\n", stamp,
                                   static_cast<int>(length), text);
    }
    if (lineLength <= 0 || static_cast<size_t>(lineLength) >= sizeof line ||
        WriteAt(file.get(), line, static_cast<size_t>(lineLength), offset) != lineLength) {
        // What the file now ends with is unknown: the next message starts afresh.
        ResetRun();
        return false;
    }
    // Kept byte for byte, without a terminator, for the comparison with the file's end on the next
    // call.
    std::memcpy(lastLine_, line, static_cast<size_t>(lineLength));
    lastLineLength_ = static_cast<size_t>(lineLength);
    return true;
}

bool LogFile::Repeats(std::string_view message) {
    if (!enabled_ || message.empty())
        return false;
    char text[kMaxMessage];
    const size_t length = CleanMessage(message, text);
    std::lock_guard<std::mutex> guard(lock_);
    return lastLineLength_ > 0 && lastMessageLength_ == length && repeatCount_ < INT_MAX &&
           std::memcmp(lastMessage_, text, length) == 0;
}

LogFile& ProcessLog() {
    // Constructed on the first call, which C++ guarantees to happen once even with several
    // threads.
    static LogFile log;
    return log;
}

void LogInit(std::string_view dir, std::string_view level) {
    // The result is dropped here; after a failure LogWrite returns false.
    ProcessLog().Init(dir, level);
}

bool LogWrite(std::string_view message) {
    return ProcessLog().Write(message);
}

bool LogWriteF(const char* format, ...) {
    char buffer[LogFile::kLineSize];
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (length < 0)
        return false;
    // vsnprintf returns the full length even when it had to cut the text, so the view is limited
    // to what the buffer holds.
    return ProcessLog().Write(
        std::string_view(buffer, std::min(static_cast<size_t>(length), sizeof buffer - 1)));
}

} // namespace kel
