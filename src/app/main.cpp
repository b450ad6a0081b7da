#include "app/startup.h"

int main(int argc, char** argv) { return kel::RunHeadless(argc, argv); }
