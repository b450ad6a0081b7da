// The operator dialogs as message boxes: plain boxes with an OK button, the information
// box with its caption, and the question about the FOFF column with the buttons
// "Изменить БД" and "Выйти".
#pragma once

#include "app/operator_dialogs.h"

namespace kel {

class GuiDialogs : public OperatorDialogs {
public:
    void Message(std::string_view text) override;
    void Notice(std::string_view caption, std::string_view text) override;
    bool AllowFoffColumnChange() override;
};

} // namespace kel
