// The one interface a session talks to, whatever the server's protocol: open the
// connection with the request, take one block after another, close. Each protocol is
// one client behind it that owns its connection and keeps all state per connection.
#pragma once

#include "proto/sample_block.h"

namespace kel {

enum class NextResult {
    kBlock,       // block holds one decoded run of samples of a requested channel
    kNoBlock,     // data arrived that give no block (heartbeat, rejected record); go on
    kDataTimeout, // nothing arrived within the server's data timeout
    kEnd,         // the server ended the stream
    kFailure,     // the connection failed, or the running flag was cleared
};

class ProtocolClient {
public:
    virtual ~ProtocolClient() = default;

    // Connects and sends the request. Returns false when there is no session (the
    // failure is reported already).
    virtual bool Open() = 0;
    // Receives into block until one block is there, or says why not. After anything but
    // kBlock and kNoBlock the session is over.
    virtual NextResult Next(SampleBlock& block) = 0;
    // Closes the connection; a second call does nothing. The destructor closes too.
    virtual void Close() = 0;
};

} // namespace kel
