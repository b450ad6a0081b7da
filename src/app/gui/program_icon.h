// The program's icon: a seismogram trace on a dark tile, drawn in code so that every size
// is sharp and no image file has to be found at run time.
#pragma once

#include <QIcon>
#include <QImage>

namespace kel {

// Returns the icon drawn at side x side pixels.
QImage DrawProgramIcon(int side);

// Returns the icon in the sizes window managers and trays ask for.
QIcon ProgramIcon();

} // namespace kel
