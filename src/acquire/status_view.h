// What the workers show: the status line (the latest message of any thread), each
// server's connection state, the line of the latest block, and the time, rate and file
// cells of each channel's row. The window
// front-end posts every call to its UI thread; the headless one keeps the texts. Rows
// are addressed by channel identity, never by row index, so a sort running at the same
// moment cannot misplace a write. Implementations drop every call while the running flag
// is clear and may be called from any worker thread.
#pragma once

#include <string_view>

#include "proto/status_line.h"

namespace kel {

// A channel as the status list names its row: the group's station and location code and
// the channel code.
struct ChannelIdentity {
    std::string_view station;
    std::string_view lcode;
    std::string_view channel;
};

// A server as its worker connects to it: host, port and type text ("seed", "isi", ...).
// Two servers on one host differ by port or type.
struct ServerIdentity {
    std::string_view host;
    int port = 0;
    std::string_view type;
    // The server as its status lines name it, "host (type:port:timeout)"; not part of the
    // identity, since the timeout changes at run time.
    std::string_view text;
};

// Where a session with a server stands: each state comes with its status line.
enum class ServerState { kConnecting, kConnected, kFailed, kClosed };

// State shown by a row's File cell.
enum class FileCellMode { kWritten = 0, kWriting = 1, kFailed = -1 };

class StatusView : public StatusLine {
public:
    // Notes that server entered state, beside the status line that tells it.
    virtual void ShowServerState(const ServerIdentity& server, ServerState state) = 0;
    // Shows line as the latest block received.
    virtual void ShowBlockLine(std::string_view line) = 0;
    // Sets the "Last count time" cell from tbegin and the "SpS (DB)" cell to rateText,
    // marked when the rate differs from the database rate. tbegin and tend are the
    // block's first-sample and end times as its client gave them, in seconds since 1970.
    virtual void RefreshRowTimes(const ChannelIdentity& channel, double tbegin, double tend,
                                 std::string_view rateText, bool rateDiffers) = 0;
    // Sets the "File (type)" cell to cellText in mode.
    virtual void RefreshFileCell(const ChannelIdentity& channel, std::string_view cellText,
                                 FileCellMode mode) = 0;
    // Returns whether Silent mode is on (no per-block updates).
    virtual bool SilentMode() const = 0;

protected:
    ~StatusView() = default;
};

} // namespace kel
