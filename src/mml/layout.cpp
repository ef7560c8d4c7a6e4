#include "mml/layout.h"
