// The operator dialogs of the headless front-end: texts go to stderr, questions are
// answered by the operator's settings.
#pragma once

#include "app/operator_dialogs.h"

namespace kel {

class HeadlessDialogs : public OperatorDialogs {
public:
    explicit HeadlessDialogs(bool allowFoffColumnChange)
        : allowFoffColumnChange_(allowFoffColumnChange) {}

    void Message(std::string_view text) override;
    void Notice(std::string_view caption, std::string_view text) override;
    bool AllowFoffColumnChange() override;

private:
    bool allowFoffColumnChange_;
};

} // namespace kel
