// The xfer client behind the protocol-client interface: one XferSession per session,
// the request built from the server's windows when it opens, one packet's samples per
// block.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "proto/client_context.h"
#include "proto/protocol_client.h"
#include "proto/xfer/xfer.h"

namespace kel {

class XferClient final : public ProtocolClient {
public:
    explicit XferClient(const ClientContext& context);
    ~XferClient() override = default;

    // Builds the request from the server's windows and opens the session (connection
    // attempts, request, configuration) with retry mode 1 and the server's data timeout.
    bool Open() override;
    // kBlock with the block's network empty and location code "??"; kNoBlock for a
    // packet without samples, and for one refused (logged with the reason); kEnd when the server
    // ended the data (or the running flag was found clear); kDataTimeout for error 13; kFailure
    // otherwise.
    NextResult Next(SampleBlock& block) override;
    void Close() override { session_->socket.Close(); }

private:
    const ClientContext context_;
    // About 700 KiB of fixed areas: once per session, never per packet.
    const std::unique_ptr<XferSession> session_;
    const std::unique_ptr<XferRequest> request_;
    // A packet outside the configuration is reported once per session.
    bool reportedOutside_ = false;
};

} // namespace kel
