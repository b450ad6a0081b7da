// The kind of a waveform server, parsed once from its SRV_TYPE text. The text itself
// stays beside it for the log lines and the window.
#pragma once

#include <string_view>

namespace kel {

enum class ServerKind { kSeed, kLiss, kIsi, kXfer, kUnknown };

// Returns the kind of a SRV_TYPE text: kSeed for any text beginning with "seed", kLiss,
// kIsi and kXfer for "liss", "isi" and "xfer", all ignoring case; kUnknown otherwise.
ServerKind ParseServerKind(std::string_view srvType);

} // namespace kel
