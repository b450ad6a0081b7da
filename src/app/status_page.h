// The optional status page: a small HTTP server on its own thread that serves what the
// status view shows as JSON (/status.json), as a self-refreshing HTML page (/) and as
// Prometheus text (/metrics). It reads the StatusTee's snapshot and the two counters,
// so a slow or hostile client never holds up a worker.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/status_snapshot.h"
#include "proto/status_counters.h"

namespace kel {

namespace fdsnws {
class FdsnServices;
}

struct StatusAddress {
    std::string host = "127.0.0.1";
    int port = 0;
};

// Returns the address of a STATUS value "port" or "host:port" (host defaults to the
// loopback address); nullopt when the value is not one.
std::optional<StatusAddress> ParseStatusAddress(std::string_view value);

// The three answers, from a snapshot (its data ages and stale marks as at its takenAt) and
// the counters (the 64-bit byte total).
std::string StatusJson(const StatusSnapshot& s, uint64_t bytesReceived, int32_t idleSeconds);
std::string StatusHtml(const StatusSnapshot& s, uint64_t bytesReceived, int32_t idleSeconds);
std::string StatusMetrics(const StatusSnapshot& s, uint64_t bytesReceived, int32_t idleSeconds);

class StatusPage {
public:
    // logger names this logger in the page's title (the short name of its settings file).
    StatusPage(const StatusTee& tee, const StatusCounters& counters, std::string logger = {});
    ~StatusPage(); // stops the server
    StatusPage(const StatusPage&) = delete;
    StatusPage& operator=(const StatusPage&) = delete;

    // Serves services under /fdsnws/ too, from the next Start on; services must outlive
    // the server.
    void ServeFdsn(fdsnws::FdsnServices& services) { fdsn_ = &services; }
    // Binds to address (port 0: a free one) and starts serving; returns whether the
    // address could be bound.
    bool Start(const StatusAddress& address);
    // The bound port; 0 before Start.
    int Port() const { return port_; }
    // Stops serving and waits for the server's thread. Idempotent.
    void Stop();

private:
    struct Server;
    const StatusTee& tee_;
    const StatusCounters& counters_;
    const std::string logger_;
    std::unique_ptr<Server> server_;
    fdsnws::FdsnServices* fdsn_ = nullptr;
    int port_ = 0;
};

} // namespace kel
