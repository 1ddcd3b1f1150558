/* info sits above capture only: the bot table is out of its sight */
#include "bots.h"
