/*
 * Runs the logger inside a Qt application that is created before the front end and outlives it.
 */
#include "app/gui/window_logger.h"

#include <QApplication>

#include "app/gui/gui_front_end.h"
#include "app/startup.h"

namespace kel {

int RunWindowLogger(int& argc, char** argv, CSettings& settings) {
    QApplication app(argc, argv);
    GuiFrontEnd frontEnd(settings);
    return RunLogger(settings, frontEnd);
}

} // namespace kel
