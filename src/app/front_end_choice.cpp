/*
 * Rules out the window first, by build and switch, and only then looks for one non-empty variable,
 * which is enough to choose it.
 */
#include "app/front_end_choice.h"

#include <cstdlib>

namespace kel {

namespace {

bool HasSwitch(std::span<const std::string> args, std::string_view name) {
    // Starts at 1 because args[0] is the program path; an empty span skips the loop.
    for (size_t i = 1; i < args.size(); ++i)
        if (args[i] == name)
            return true;
    return false;
}

} // namespace

FrontEndKind ChooseFrontEnd(std::span<const std::string> args, const EnvLookup& env,
                            bool windowBuilt) {
    if (!windowBuilt || HasSwitch(args, "--headless"))
        return FrontEndKind::kHeadless;
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        std::optional<std::string> value;
        // A given env replaces the process environment entirely, even for names it lacks.
        if (env) {
            value = env(name);
        } else if (const char* found = std::getenv(name)) {
            value = found;
        }
        if (value && !value->empty())
            return FrontEndKind::kWindow;
    }
    return FrontEndKind::kHeadless;
}

} // namespace kel
