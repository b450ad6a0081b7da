// The choice of a session's protocol client by the kind of its server.
#pragma once

#include <memory>

#include "proto/client_context.h"
#include "proto/protocol_client.h"

namespace kel {

// Returns the client for context.server.kind, not yet open; null for a kind without a
// client (unknown types): such a session does not
// connect.
std::unique_ptr<ProtocolClient> MakeProtocolClient(const ClientContext& context);

} // namespace kel
