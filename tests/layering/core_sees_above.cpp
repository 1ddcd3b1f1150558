/* core sits above sys only: the capture buffer is out of its sight */
#include "capture.h"
