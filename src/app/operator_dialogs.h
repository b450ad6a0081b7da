// How start-up talks to the operator. The window front-end shows message boxes and
// dialogs; the headless front-end writes the text to stderr and answers questions
// from the operator's settings.
#pragma once

#include <string_view>

namespace kel {

class OperatorDialogs {
public:
    virtual ~OperatorDialogs() = default;
    // Shows text and waits for the operator to acknowledge it.
    virtual void Message(std::string_view text) = 0;
    // Shows text as an information notice with a caption.
    virtual void Notice(std::string_view caption, std::string_view text) = 0;
    // Asks whether the FOFF column of FILELIST may be widened; true for "Изменить БД",
    // false for "Выйти".
    virtual bool AllowFoffColumnChange() = 0;
};

} // namespace kel
