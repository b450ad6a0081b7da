// StatusTee: a StatusView that hands every call on to the front-end's view and keeps a
// copy of what was shown (rows, the two status lines, per-channel counts, server
// connection states) for the status page. Workers only take its short lock; readers
// take a copy and format it without holding anything.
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
    std::string lcode;
    std::string channel;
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
};

struct StatusSnapshot {
    std::string statusLine;
    std::string blockLine;
    std::vector<SnapshotRow> rows;       // ordered by station, location code, channel
    std::vector<SnapshotServer> servers; // in the order they were first seen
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
    void AddRow(const ChannelIdentity& channel);
    // Returns a copy of everything shown so far.
    StatusSnapshot Snapshot() const;

private:
    SnapshotRow& RowOf(const ChannelIdentity& channel);

    StatusView& inner_;
    mutable std::mutex lock_;
    std::string status_;
    std::string block_;
    std::map<ChannelKey, SnapshotRow> rows_;
    std::vector<SnapshotServer> servers_;
};

} // namespace kel
