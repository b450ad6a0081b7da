/*
 * Maps a server type text to its kind; only "seed" is matched as a prefix, so "SeedLink" gives
 * kSeed but "isi2" gives kUnknown.
 */
#include "config/server_kind.h"

#include "util/text.h"

namespace kel {

ServerKind ParseServerKind(std::string_view srvType) {
    if (StartsWithIgnoreCase(srvType, "seed"))
        return ServerKind::kSeed;
    if (EqualsIgnoreCase(srvType, "liss"))
        return ServerKind::kLiss;
    if (EqualsIgnoreCase(srvType, "isi"))
        return ServerKind::kIsi;
    if (EqualsIgnoreCase(srvType, "xfer"))
        return ServerKind::kXfer;
    return ServerKind::kUnknown;
}

} // namespace kel
