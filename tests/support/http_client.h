// A small HTTP/1.1 client on loopback for the status page tests: raw connections that send
// what a test writes (hostile ones too) and read the answer back.
#pragma once

#include <optional>
#include <string>

namespace kel::test {

// A TCP connection to 127.0.0.1:port from the loopback address source, closed when it goes.
class HttpConnection {
public:
    explicit HttpConnection(int port, const char* source = "127.0.0.1");
    ~HttpConnection();
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

    bool connected() const { return connected_; }
    // Sends text; returns whether all of it went out (the server may close first).
    bool Send(const std::string& text);
    // Sends request and returns the status line of the answer ("" when none came).
    std::string Ask(const std::string& request);
    // Returns everything the server sends until it closes or seconds pass without a byte.
    std::string ReadAll(int seconds = 10);
    // Returns whether the server has closed the connection (or reset it) within seconds.
    bool ClosedWithin(int seconds);

private:
    int fd_;
    bool connected_ = false;
};

struct HttpAnswer {
    int status = 0;
    std::string head; // status line and headers
    std::string body;
};

// Returns the answer to "method path" with the Host header host (default
// "127.0.0.1:port"), extra header lines and body (sent with its Content-Length when not
// empty); a chunked body comes back joined. Nullopt when no answer came.
std::optional<HttpAnswer> HttpRequest(int port, const std::string& method, const std::string& path,
                                      const std::string& host = "", const std::string& extra = "",
                                      const std::string& body = "");

// Returns the port of the status page the logger announced in logs ("Status page on
// http://127.0.0.1:PORT/"); nullopt before it did.
std::optional<int> AnnouncedStatusPort(const std::string& logs);

} // namespace kel::test
