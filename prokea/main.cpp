// prokea: one job with the ADAX-FASY register per run.
#include "runframe.h"

int main(int argc, char** argv) { return iRun(argc, argv); }
