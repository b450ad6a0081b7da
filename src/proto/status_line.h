// The status line of the main window as the protocol clients see it: the latest message
// of any thread. The engine implements it; a client only hands it texts.
#pragma once

#include <string_view>

namespace kel {

class StatusLine {
public:
    // Shows text as the latest message. The implementation drops it while the running
    // flag is clear.
    virtual void Show(std::string_view text) = 0;

protected:
    ~StatusLine() = default;
};

// Reports text: shows it on status (when status is not null) and writes it to the log.
// Returns what LogWrite returns.
bool Report(StatusLine* status, std::string_view text);

} // namespace kel
