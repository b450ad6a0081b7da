// Which front-end the logger runs with, from its switches and its environment.
#pragma once

#include <span>
#include <string>

#include "config/settings.h"

namespace kel {

enum class FrontEndKind { kWindow, kHeadless };

// Returns kHeadless when args (the program path first) hold "--headless" or no window
// front-end was built (windowBuilt false); otherwise kWindow when env names a display
// (DISPLAY or WAYLAND_DISPLAY) or a Qt platform (QT_QPA_PLATFORM) that is not empty, and
// kHeadless when it names none. env is the process environment when empty.
FrontEndKind ChooseFrontEnd(std::span<const std::string> args, const EnvLookup& env,
                            bool windowBuilt);

} // namespace kel
