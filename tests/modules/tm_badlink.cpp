/*
 * tm_badlink.cpp -- a test bot module that the system finds but will not
 * load: it calls a function that no library defines.  Built so that the
 * reference stays open until load time, and the loader must resolve it at
 * once: on Linux an undefined symbol (the proxy loads with immediate
 * binding), on Windows an import from a library that is nowhere
 * (tm_badlink.def, through an import library).
 */
#include "sorvex_bot.h"

extern "C" void SorvexAbsentFunction(void);

extern "C" __attribute__((visibility("default"))) bot_export_t *GetBotAPI(bot_import_t *import)
{
    if (!import)
        SorvexAbsentFunction();
    return nullptr;
}
