/*
 * args.h -- the command line the game reads through argc, argv and args:
 * the engine's, or one command the proxy hands the game in its place (a
 * bot's command line, typed for it).
 */
#ifndef SORVEX_ARGS_H
#define SORVEX_ARGS_H

#include <stddef.h>

/* call: the override, from its start to the next engine command */
#define FAKE_MAX_ARGS 80
extern int fake_active;
extern int fake_argc;
extern char fake_argv[FAKE_MAX_ARGS][128];
extern char fake_args[1024];

/* A command line replaces the engine's: args is all after the command's
 * word, which is argv 0.  Then each further word (addArgWord: 0 once the
 * line holds FAKE_MAX_ARGS words). */
void startArgOverride(const char *command, const char *args);
int addArgWord(const char *word);
/* the engine's own command line again */
void endArgOverride(void);

/* the game's argc, argv and args */
int proxy_argc(void);
char *proxy_argv(int n);
char *proxy_args(void);
/* the override's own state */
void resetArgState(void);

#endif
