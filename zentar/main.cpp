// zentar: one job between the host's exchange file and the register per run.
#include "runframe.h"

int main(int argc, char** argv) { return iRun(argc, argv); }
