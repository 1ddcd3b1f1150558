/*
 * tm_leak.h -- what the test bot module tm_leak takes with api_TagMalloc
 * and never frees, for the tests that count the engine's blocks.
 */
#ifndef SORVEX_TESTS_TM_LEAK_H
#define SORVEX_TESTS_TM_LEAK_H

/* blocks taken in ModuleInit and kept (written every frame) until the
 * module is unloaded: the module's own */
#define TM_LEAK_MODULE_BLOCKS 20
/* blocks taken for each bot (GetBotAPI, BotInit and each SXM_BEGIN) and
 * never freed; at least this many per bot that entered the game once */
#define TM_LEAK_BOT_BLOCKS 30

#endif
