#include "mml/track.h"
