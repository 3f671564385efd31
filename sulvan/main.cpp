/*
 * Program entry: hands the command line to iRun and returns its exit status.
 */
#include "runframe.h"

int main(int argc, char** argv) { return iRun(argc, argv); }
