// The status view of the headless front-end: the texts are kept as a window would show
// them, and every status line is also printed to stdout with the local time, as
// PrintableText makes it: a server's control bytes must not reach the terminal or forge
// lines in the journal.
#pragma once

#include "acquire/status_board.h"

namespace kel {

class HeadlessStatusView : public StatusBoard {
public:
    using StatusBoard::StatusBoard;

protected:
    void StatusChanged(std::string_view text) override;
};

} // namespace kel
