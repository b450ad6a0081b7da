// The logger with its window: the Qt application around the start-up and the shutdown.
// This header stays free of Qt, so that main can choose without knowing Qt.
#pragma once

#include "config/settings.h"

namespace kel {

// Runs the logger on settings with the window front-end; argc and argv are the process's
// (Qt takes its own options from them). Returns the exit status.
int RunWindowLogger(int& argc, char** argv, CSettings& settings);

} // namespace kel
