/* info sees what lies below it: the capture buffer and the frame state */
#include "capture.h"
#include "frame.h"
#include "info.h"

int layeringProbe(void)
{
    return CAPTURE_SIZE + (int)framenum;
}
