// kel_harvo: the logger without a window.
#include <string>
#include <vector>

#include "app/headless/headless_front_end.h"
#include "app/startup.h"
#include "config/settings.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    kel::CSettings settings(args);
    kel::HeadlessFrontEnd frontEnd(settings);
    return kel::RunLogger(settings, frontEnd);
}
