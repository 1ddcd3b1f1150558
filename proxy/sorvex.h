/*
 * sorvex.h -- everything the proxy's subsystems share.
 */
#ifndef SORVEX_SORVEX_H
#define SORVEX_SORVEX_H

#include "quake2.h"
#include "sorvex_bot.h"
#include "sys.h"
#include "proxy.h"
#include "capture.h"
#include "bots.h"
#include "edicts.h"
#include "info.h"
#include "admin.h"

#endif
