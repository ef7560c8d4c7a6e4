#include "mml/render.h"
