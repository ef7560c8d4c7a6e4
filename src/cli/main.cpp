// Entry point: switches, input, timebase, output path.
#include <cstdio>

#include "diag/diag.h"

int main(int, char **) { return 0; }
