// Writes the program icon as a PNG file for installation: write_program_icon <file> <side>.
#include <QImage>

#include <cstdio>
#include <cstdlib>

#include "app/gui/program_icon.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: write_program_icon <file.png> <side>\n", stderr);
        return 2;
    }
    const int side = std::atoi(argv[2]);
    if (side <= 0 || !kel::DrawProgramIcon(side).save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "write_program_icon: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
