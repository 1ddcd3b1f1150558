/* capture sits above core only: the info registry is out of its sight */
#include "info.h"
