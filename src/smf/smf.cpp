#include "smf/smf.h"
