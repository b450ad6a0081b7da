// The operator dialogs of the headless front-end: texts go to stderr, questions are
// answered by the operator's settings.
#pragma once

#include "app/operator_dialogs.h"
#include "config/settings.h"

namespace kel {

class HeadlessDialogs : public OperatorDialogs {
public:
    // The FOFF question is answered from the command line and the main settings file
    // (ALTER_FOFF) of settings.
    explicit HeadlessDialogs(const CSettings& settings) : settings_(settings) {}

    void Message(std::string_view text) override;
    void Notice(std::string_view caption, std::string_view text) override;
    bool AllowFoffColumnChange() override;

private:
    const CSettings& settings_;
};

} // namespace kel
