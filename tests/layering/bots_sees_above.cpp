/* bots sit above info only: the command set is out of their sight */
#include "admin.h"
