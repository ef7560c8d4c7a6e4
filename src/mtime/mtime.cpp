#include "mtime/mtime.h"
