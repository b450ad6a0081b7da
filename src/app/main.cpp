// kel_harvo: the logger without a window; built with KEL_WITH_GUI it is kel_harvo_window,
// with its window when a display is available, else headless.
#include <optional>
#include <string>
#include <vector>

#include "app/front_end_choice.h"
#include "app/headless/headless_front_end.h"
#include "app/program_switches.h"
#include "app/startup.h"
#include "config/settings.h"
#ifdef KEL_WITH_GUI
#include "app/gui/window_logger.h"
#endif

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    // The usage and the version answer before anything is read or made on disk.
    if (const std::optional<int> status = kel::AnswerProgramSwitch(args))
        return *status;
    kel::CSettings settings(args);
#ifdef KEL_WITH_GUI
    constexpr bool kWindowBuilt = true;
#else
    constexpr bool kWindowBuilt = false;
#endif
    if (kel::ChooseFrontEnd(args, {}, kWindowBuilt) == kel::FrontEndKind::kWindow) {
#ifdef KEL_WITH_GUI
        return kel::RunWindowLogger(argc, argv, settings);
#endif
    }
    kel::HeadlessFrontEnd frontEnd(settings);
    return kel::RunLogger(settings, frontEnd);
}
