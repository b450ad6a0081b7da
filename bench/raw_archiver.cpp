// The raw-record baseline of the backfill benchmark: a minimal SeedLink archiver that
// asks for the channels from a start time, reads the stream in large reads and appends
// each 512-byte record, undecoded, to one open file per channel (one write per record),
// with no index and no resume times. It ends after the given number of records.
// Usage: kel_raw_archiver PORT DIR RECORDS START NET.STA:CHAN[,CHAN...] ...
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

namespace {

// On the wire a packet is 8 header bytes followed by one record: 8 + 512 = 520.
constexpr size_t kPacket = 520;
constexpr size_t kRecord = 512;

// A partial send counts as failure. MSG_NOSIGNAL turns a connection closed by the peer into a
// false return instead of a SIGPIPE that would end the process.
bool SendLine(int fd, const std::string& line) {
    const std::string text = line + "\r\n";
    return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

// Reads one reply line (up to "\n") byte by byte, so that no data byte is taken with it.
bool ReadLine(int fd, std::string& line) {
    line.clear();
    char c = 0;
    while (::recv(fd, &c, 1, 0) == 1) {
        if (c == '\n')
            return true;
        // Characters past 512 are dropped but still consumed, so the next call starts at the next
        // line. A "\r" before the newline stays in the text.
        if (line.size() < 512)
            line.push_back(c);
    }
    return false;
}

// Success means that the given number of lines arrived, whatever they say. The count must match
// what the server sends: a line left unread would be taken as the answer to the next command.
bool Command(int fd, const std::string& line, int replies) {
    if (!SendLine(fd, line))
        return false;
    std::string reply;
    for (int i = 0; i < replies; ++i)
        if (!ReadLine(fd, reply))
            return false;
    return true;
}

// Header fields have a fixed width and no terminating zero, hence the explicit size; an all-blank
// field gives an empty text.
std::string Trimmed(const char* field, size_t size) {
    std::string text(field, size);
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 6) {
        std::fprintf(stderr, "usage: %s PORT DIR RECORDS START NET.STA:CHAN[,CHAN...] ...\n",
                     argv[0]);
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const std::string dir = argv[2];
    const long records = std::atol(argv[3]);
    const std::time_t start = std::atol(argv[4]);

    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::perror("connect");
        return 1;
    }
    std::tm utc{};
    gmtime_r(&start, &utc);
    char data[64];
    // tm_year counts from 1900 and tm_mon from 0, so a START of 0 gives "DATA 0 1970,1,1,0,0,0".
    std::snprintf(data, sizeof data, "DATA 0 %d,%d,%d,%d,%d,%d", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    bool ok = Command(fd, "HELLO", 2);
    for (int a = 5; ok && a < argc; ++a) {
        const std::string spec = argv[a];
        const size_t dot = spec.find('.');
        const size_t colon = spec.find(':');
        if (dot == std::string::npos || colon == std::string::npos || colon < dot) {
            std::fprintf(stderr, "bad station %s\n", spec.c_str());
            return 2;
        }
        // For XX.ABC:BHZ,BHN, dot is 2 and colon is 6, which sends "STATION ABC XX", then SELECT
        // for BHZ.D and BHN.D, then DATA.
        ok = Command(
            fd, "STATION " + spec.substr(dot + 1, colon - dot - 1) + " " + spec.substr(0, dot), 1);
        size_t from = colon + 1;
        while (ok && from <= spec.size()) {
            // Without a further comma find returns npos, which min turns into the text's size.
            // That marks the last channel, after which DATA is sent once and the loop ends.
            const size_t comma = std::min(spec.find(',', from), spec.size());
            ok = Command(fd, "SELECT " + spec.substr(from, comma - from) + ".D", 1) &&
                 (comma < spec.size() || Command(fd, data, 1));
            from = comma + 1;
        }
    }
    if (!ok || !SendLine(fd, "END")) {
        std::fprintf(stderr, "handshake failed\n");
        return 1;
    }

    std::map<std::string, int> files;
    std::vector<char> buffer(65536);
    size_t have = 0;
    long got = 0;
    while (got < records) {
        // There is always room to read: fewer than 520 bytes are carried over from the previous
        // pass.
        const ssize_t n = ::recv(fd, buffer.data() + have, buffer.size() - have, 0);
        if (n <= 0) {
            std::fprintf(stderr, "stream ended after %ld records\n", got);
            return 1;
        }
        have += static_cast<size_t>(n);
        size_t at = 0;
        // With 1300 bytes held, two packets are taken and 260 bytes stay for the next read.
        for (; have - at >= kPacket && got < records; at += kPacket, ++got) {
            const char* record = buffer.data() + at + 8;
            const std::string name = Trimmed(record + 18, 2) + "." + Trimmed(record + 8, 5) + "." +
                                     Trimmed(record + 13, 2) + "." + Trimmed(record + 15, 3);
            auto it = files.find(name);
            if (it == files.end()) {
                const std::string path = dir + "/" + name + ".mseed";
                // A failed open stores -1, so the write below fails and ends the run. O_APPEND
                // keeps records from earlier runs.
                it = files.emplace(name, ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644))
                         .first;
            }
            if (::write(it->second, record, kRecord) != static_cast<ssize_t>(kRecord)) {
                std::perror("write");
                return 1;
            }
        }
        // The incomplete packet moves to the front, where the next read completes it; memmove
        // allows the two ranges to overlap.
        std::memmove(buffer.data(), buffer.data() + at, have - at);
        have -= at;
    }
    SendLine(fd, "BYE");
    for (const auto& [name, file] : files)
        ::close(file);
    ::close(fd);
    return 0;
}
