// The ISI client behind the protocol-client interface (server types "isi"): one data
// request per session over IACP, then one time-series packet per block.
#pragma once

#include <memory>

#include "proto/client_context.h"
#include "proto/isi/isi.h"
#include "proto/protocol_client.h"

namespace kel {

class IsiClient final : public ProtocolClient {
public:
    explicit IsiClient(const ClientContext& context) : context_(context) {}
    ~IsiClient() override { Close(); }

    // Sends the request of the server's channels with parameters made for its port.
    bool Open() override;
    // kBlock for a packet (or a part of one) in block; kNoBlock for a packet that does
    // not decode, which is logged and passed over; after a failed read kDataTimeout (the
    // session marked itself timed out: every failed frame read does) or kFailure.
    NextResult Next(SampleBlock& block) override;
    void Close() override { session_ = isiClose(std::move(session_)); }

private:
    const ClientContext context_;
    std::unique_ptr<IsiSession> session_;
};

} // namespace kel
