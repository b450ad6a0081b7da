// StatusTee: a StatusView that hands every call on to the front-end's view and keeps a
// copy of what was shown (rows, the two status lines, per-channel counts, server
// connection states, the latest error line) for the status page. Workers only take its short lock;
// readers take a copy and format it without holding anything.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "acquire/status_view.h"
#include "config/channel_key.h"

namespace kel {

struct SnapshotRow {
    std::string station;
    std::string lcode; // as LocationText shows it
    std::string channel;
    std::string network;
    std::string server; // "host:port (type)" of the group's server
    int flashSeconds = 0;
    std::string rateText;
    bool rateDiffers = false;
    std::string fileText;
    FileCellMode fileMode = FileCellMode::kWritten;
    uint64_t blocks = 0;
    uint64_t flushes = 0;
    uint64_t storeErrors = 0;
    // Seconds since 1970 of the latest block's first sample and of its end; 0 before
    // the first.
    double lastDataTime = 0;
    double lastDataEnd = 0;
};

// A server by its identity, with the state it entered last.
struct SnapshotServer {
    std::string host;
    int port = 0;
    std::string type;
    std::string text; // as the latest status line named it
    ServerState state = ServerState::kConnecting;
    uint64_t connects = 0; // sessions that reached kConnected
};

// What a row is set up with before anything is shown in it.
struct SnapshotRowSetup {
    std::string_view network;
    std::string_view serverHost;
    int serverPort = 0;
    std::string_view serverType;
    int flashSeconds = 0;
};

struct StatusSnapshot {
    std::string statusLine;
    std::string blockLine;
    std::vector<SnapshotRow> rows;       // in the order they were added (the configured one)
    std::vector<SnapshotServer> servers; // in the order they were first seen
    // The latest status line that reports a fault, and when it came (seconds since 1970;
    // 0 when none came yet).
    std::string lastError;
    double lastErrorTime = 0;
    // When the copy was taken, seconds since 1970.
    double takenAt = 0;
    // The short name of the settings file, telling loggers apart.
    std::string logger;
};

class StatusTee : public StatusView {
public:
    explicit StatusTee(StatusView& inner) : inner_(inner) {}
    virtual ~StatusTee() = default;

    void Show(std::string_view text) override;
    void ShowServerState(const ServerIdentity& server, ServerState state) override;
    void ShowBlockLine(std::string_view line) override;
    void RefreshRowTimes(const ChannelIdentity& channel, double tbegin, double tend,
                         std::string_view rateText, bool rateDiffers) override;
    void RefreshFileCell(const ChannelIdentity& channel, std::string_view cellText,
                         FileCellMode mode) override;
    // Never silent, so that the page sees every block; the inner view gets the per-block
    // calls only while it is not silent itself.
    bool SilentMode() const override { return false; }

    // Adds the row of channel before anything is shown in it.
    void AddRow(const ChannelIdentity& channel, const SnapshotRowSetup& setup = {});
    // Returns a copy of everything shown so far.
    StatusSnapshot Snapshot() const;

private:
    SnapshotRow& RowOf(const ChannelIdentity& channel);

    StatusView& inner_;
    mutable std::mutex lock_;
    std::string status_;
    std::string block_;
    std::string lastError_;
    double lastErrorTime_ = 0;
    std::vector<SnapshotRow> rows_;
    std::map<ChannelKey, size_t> index_;
    std::vector<SnapshotServer> servers_;
};

} // namespace kel
