/*
 * Picks the protocol client class from the server kind in the context and builds it on that same
 * context, giving the caller sole ownership.
 */
#include "acquire/client_factory.h"

#include "proto/isi/isi_client.h"
#include "proto/liss/liss_client.h"
#include "proto/seedlink/seedlink_client.h"
#include "proto/xfer/xfer_client.h"

namespace kel {

std::unique_ptr<ProtocolClient> MakeProtocolClient(const ClientContext& context) {
    switch (context.server.kind) {
    case ServerKind::kSeed:
        return std::make_unique<SeedLinkClient>(context);
    case ServerKind::kLiss:
        return std::make_unique<LissClient>(context);
    case ServerKind::kIsi:
        return std::make_unique<IsiClient>(context);
    case ServerKind::kXfer:
        return std::make_unique<XferClient>(context);
    // Leaves the switch for the null return, which also catches a value outside the enumerators.
    case ServerKind::kUnknown:
        break;
    }
    return nullptr;
}

} // namespace kel
