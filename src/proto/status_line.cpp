/*
 * Shows a message on the optional status line, then logs it.
 */
#include "proto/status_line.h"

#include "util/log.h"

namespace kel {

bool Report(StatusLine* status, std::string_view text) {
    if (status != nullptr) {
        status->Show(text);
    }
    return LogWrite(text);
}

} // namespace kel
