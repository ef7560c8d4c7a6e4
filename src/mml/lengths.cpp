#include "mml/lengths.h"
