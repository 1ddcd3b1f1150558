/* sys is the bottom: the core is out of its sight */
#include "frame.h"
