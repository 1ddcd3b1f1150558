/* admin sits above bots only: the engine entries are out of its sight */
#include "proxy.h"
