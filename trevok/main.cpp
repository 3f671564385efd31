// trevok: moves article lists and takings between the host's exchange file
// and an S-family register on a serial line.
#include "runframe.h"

int main(int argc, char** argv) { return iRun(argc, argv); }
