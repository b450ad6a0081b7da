#include "support/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <regex>

namespace kel::test {

HttpConnection::HttpConnection(int port, const char* source)
    : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    if (fd_ < 0)
        return;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &from.sin_addr);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0)
        return;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

HttpConnection::~HttpConnection() {
    if (fd_ >= 0)
        ::close(fd_);
}

bool HttpConnection::Send(const std::string& text) {
    size_t sent = 0;
    while (sent < text.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it
        // SIGPIPE would end the whole test program.
        const ssize_t n = ::send(fd_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

std::string HttpConnection::Ask(const std::string& request) {
    Send(request); // the server may answer and close before reading everything
    std::string answer;
    char buffer[4096];
    ssize_t n;
    // Stops at the first line end, however the bytes were split, and drops what arrived after it:
    // "HTTP/1.1 200 OK\r\nHo" gives "HTTP/1.1 200 OK".
    while (answer.find("\r\n") == std::string::npos &&
           (n = ::recv(fd_, buffer, sizeof buffer, 0)) > 0)
        answer.append(buffer, static_cast<size_t>(n));
    return answer.substr(0, answer.find("\r\n"));
}

std::string HttpConnection::ReadAll(int seconds) {
    std::string answer;
    char buffer[4096];
    pollfd p{fd_, POLLIN, 0};
    // The wait starts anew after each piece, so seconds bounds the silence between bytes and not
    // the total time.
    while (::poll(&p, 1, seconds * 1000) > 0) {
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        answer.append(buffer, static_cast<size_t>(n));
    }
    return answer;
}

bool HttpConnection::ClosedWithin(int seconds) {
    char buffer[4096];
    pollfd p{fd_, POLLIN, 0};
    // A close makes the socket readable just as data does, so pending data is read and dropped
    // until recv reports the end or an error.
    while (::poll(&p, 1, seconds * 1000) > 0) {
        if (::recv(fd_, buffer, sizeof buffer, 0) <= 0)
            return true;
    }
    return false;
}

namespace {

// The data of a chunked body; what a cut-off last chunk holds is kept.
std::string JoinChunks(const std::string& body) {
    std::string data;
    for (size_t at = 0; at < body.size();) {
        const size_t line = body.find("\r\n", at);
        if (line == std::string::npos)
            break;
        const size_t size = std::strtoul(body.c_str() + at, nullptr, 16);
        if (size == 0)
            break;
        data += body.substr(line + 2, size);
        // Steps over the size line, the data and the CR LF behind it. For
        // "5\r\nhello\r\n0\r\n\r\n", line is 1 and size 5, so at becomes 10, where the size 0 ends
        // the loop.
        at = line + 2 + size + 2;
    }
    return data;
}

} // namespace

std::optional<HttpAnswer> HttpRequest(int port, const std::string& method, const std::string& path,
                                      const std::string& host, const std::string& extra,
                                      const std::string& body) {
    HttpConnection connection(port);
    if (!connection.connected())
        return std::nullopt;
    const std::string name = host.empty() ? "127.0.0.1:" + std::to_string(port) : host;
    // "Connection: close" lets ReadAll end when the server closes instead of waiting out its
    // timeout. The text of extra goes in unchanged, so each of its lines must bring its own CR LF.
    connection.Send(
        method + " " + path + " HTTP/1.1\r\nHost: " + name + "\r\nConnection: close\r\n" + extra +
        (body.empty() ? "" : "Content-Length: " + std::to_string(body.size()) + "\r\n") + "\r\n" +
        body);
    const std::string text = connection.ReadAll();
    const size_t end = text.find("\r\n\r\n");
    HttpAnswer answer;
    if (end == std::string::npos || std::sscanf(text.c_str(), "HTTP/1.1 %d", &answer.status) != 1)
        return std::nullopt;
    answer.head = text.substr(0, end);
    answer.body = text.substr(end + 4);
    if (answer.head.find("\r\nTransfer-Encoding: chunked") != std::string::npos)
        answer.body = JoinChunks(answer.body);
    return answer;
}

std::optional<int> AnnouncedStatusPort(const std::string& logs) {
    static const std::regex line(R"(Status page on http://127\.0\.0\.1:([0-9]+)/)");
    std::smatch m;
    // The search takes the first announcement when logs holds several.
    if (!std::regex_search(logs, m, line))
        return std::nullopt;
    return std::stoi(m[1]);
}

} // namespace kel::test
