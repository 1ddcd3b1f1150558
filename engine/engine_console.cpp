/*
 * engine_console.cpp -- the console: its text, console variables, the
 * command buffer, the tokenizer and the commands the engine itself knows.
 */
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "engine_local.h"

/* ---- console text ---- */

std::string strVPrintf(const char *fmt, va_list ap) {
    // Short texts are formatted once, on the stack; 511 characters still fit beside the
    // terminator, 512 or more take the second pass below.
    char small[512];
    va_list copy;
    // A va_list is spent by the call that reads it, so the first pass works on a copy and leaves
    // ap for the second.
    va_copy(copy, ap);
    int n = vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    if (n < 0)
        return std::string();
    if (n < (int)sizeof small)
        return std::string(small, (size_t)n);
    // One extra byte holds the terminator vsnprintf writes; the resize then cuts it off again.
    std::string out((size_t)n + 1, '\0');
    vsnprintf(&out[0], out.size(), fmt, ap);
    out.resize((size_t)n);
    return out;
}

std::string strPrintf(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string s = strVPrintf(fmt, ap);
    va_end(ap);
    return s;
}

void conPrint(const char *text) {
    if (!text)
        return;
    eng.console += text;
    if (eng.echo) {
        fputs(text, stdout);
        fflush(stdout);
    }
}

void conPrintf(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string s = strVPrintf(fmt, ap);
    va_end(ap);
    // The finished text goes to conPrint, which does no formatting, so a percent sign that came in
    // through an argument is printed as it is.
    conPrint(s.c_str());
}

/* ---- console variables ---- */

static char *copyString(const char *s) {
    size_t n = strlen(s);
    char *p = (char *)malloc(n + 1);
    memcpy(p, s, n + 1);
    return p;
}

cvar_t *cvarFind(const char *name) {
    if (!name)
        return nullptr;
    auto it = eng.cvars.find(name);
    return it == eng.cvars.end() ? nullptr : it->second;
}

// Looks up or creates. A variable that exists keeps its value and only gains the given flags;
// value counts just for a new one, and a null value turns the call into a plain lookup.
cvar_t *cvarGet(const char *name, const char *value, int flags) {
    if (!name || !name[0])
        return nullptr;
    cvar_t *v = cvarFind(name);
    if (v) {
        v->flags |= flags;
        return v;
    }
    if (!value)
        return nullptr;
    // calloc leaves latched_string null, which cvarSet and cvarApplyLatched read as "no value
    // waiting".
    v = (cvar_t *)calloc(1, sizeof(cvar_t));
    v->name = copyString(name);
    v->string = copyString(value);
    v->default_string = copyString(value);
    v->flags = flags;
    v->modified = 1;
    v->value = (float)atof(value);
    // The list and the map share one record. The list is what cvarApplyLatched and cvarFreeAll
    // walk; the map serves cvarFind.
    v->next = eng.cvarList;
    eng.cvarList = v;
    eng.cvars[name] = v;
    return v;
}

// The one place where an existing variable changes its value. An equal string returns early, so
// modified is raised only by a real change. The old string is freed before the copy is made, so
// value must not point into it, and pointers to the old string die here.
static void cvarAssign(cvar_t *v, const char *value) {
    if (!strcmp(value, v->string))
        return;
    free(v->string);
    v->string = copyString(value);
    v->value = (float)atof(value);
    v->modified = 1;
}

// A name not yet known is created without flags. With force, both CVAR_NOSET and CVAR_LATCH are
// passed over; without it, a write-protected variable is returned unchanged and a latched one may
// have to wait.
cvar_t *cvarSet(const char *name, const char *value, bool force) {
    if (!name || !name[0])
        return nullptr;
    if (!value)
        value = "";
    cvar_t *v = cvarFind(name);
    if (!v)
        return cvarGet(name, value, 0);
    if (force) {
        // A value still waiting has to go, or the next cvarApplyLatched would overwrite the forced
        // one.
        if (v->latched_string) {
            free(v->latched_string);
            v->latched_string = nullptr;
        }
        cvarAssign(v, value);
        return v;
    }
    if (v->flags & CVAR_NOSET) {
        conPrintf("%s is write protected.\n", name);
        return v;
    }
    if (v->flags & CVAR_LATCH) {
        // The new value is compared with the waiting one if there is one, else with the current
        // one. With "1" current and "4" waiting, setting "4" changes nothing, while setting "1"
        // replaces the "4" and so takes the change back.
        if (v->latched_string) {
            if (!strcmp(value, v->latched_string))
                return v;
            free(v->latched_string);
            v->latched_string = nullptr;
        } else if (!strcmp(value, v->string)) {
            return v;
        }
        if (eng.ge) { /* a game is running: the value waits for the next one */
            conPrintf("%s will be changed for next game.\n", name);
            v->latched_string = copyString(value);
            return v;
        }
    }
    cvarAssign(v, value);
    return v;
}

void cvarApplyLatched(void) {
    for (cvar_t *v = eng.cvarList; v; v = v->next) {
        if (!v->latched_string)
            continue;
        char *latched = v->latched_string;
        v->latched_string = nullptr;
        // cvarAssign makes its own copy, so the waiting string is still ours to free.
        cvarAssign(v, latched);
        free(latched);
    }
}

void cvarFreeAll(void) {
    cvar_t *v = eng.cvarList;
    while (v) {
        // The link is read before the record that holds it is freed.
        cvar_t *next = v->next;
        free(v->name);
        free(v->string);
        free(v->latched_string);
        free(v->default_string);
        free(v);
        v = next;
    }
    eng.cvarList = nullptr;
    eng.cvars.clear();
}

// Since cvarGet keeps existing values, a variable created before this call holds on to its value
// and just receives the flags listed here.
void registerEngineCvars(void) {
    cvarGet("basedir", ".", CVAR_NOSET);
    cvarGet("game", "", CVAR_SERVERINFO | CVAR_LATCH);
    cvarGet("maxclients", "1", CVAR_SERVERINFO | CVAR_LATCH);
    cvarGet("dedicated", "0", CVAR_NOSET);
    cvarGet("deathmatch", "0", CVAR_LATCH);
    cvarGet("coop", "0", CVAR_LATCH);
    cvarGet("cheats", "0", CVAR_SERVERINFO | CVAR_LATCH);
    cvarGet("mapname", "", CVAR_NOSET);
    cvarGet("hostname", "noname", CVAR_SERVERINFO | CVAR_ARCHIVE);
}

/* ---- tokenizer ---- */

/* one word: blanks skipped, "//" comments skipped, a quoted string whole */
static const char *parseWord(const char *data, std::string &word, bool &got) {
    // got tells an empty quoted word, which counts as a word, from the end of the text, where word
    // is empty too.
    got = false;
    word.clear();
    for (;;) {
        while (*data && (unsigned char)*data <= ' ')
            data++;
        if (!*data)
            return data;
        if (data[0] == '/' && data[1] == '/') {
            while (*data && *data != '\n')
                data++;
            // Back to the top, since blanks or another comment may follow the one just skipped.
            continue;
        }
        break;
    }
    got = true;
    // There is no escape for a quote inside quotes; a missing closing quote lets the word run to
    // the end of the text.
    if (*data == '"') {
        data++;
        while (*data && *data != '"')
            word += *data++;
        if (*data == '"')
            data++;
        return data;
    }
    // Quotes and slashes inside a bare word are ordinary characters: a//b is one word. The cast
    // keeps bytes above 127 from comparing as negative and ending the word.
    while ((unsigned char)*data > ' ')
        word += *data++;
    return data;
}

// Splits one line into words. args receives the raw text after the first word, quotes kept and
// trailing blanks cut: for say "a b" the words are say and a b, while args is "a b" with its
// quotes.
std::vector<std::string> tokenize(const char *text, std::string *args) {
    std::vector<std::string> words;
    if (args)
        args->clear();
    if (!text)
        return words;
    const char *p = text;
    for (;;) {
        while (*p && (unsigned char)*p <= ' ' && *p != '\n')
            p++;
        if (!*p || *p == '\n')
            break;
        // Exactly one word has been read, so p stands at the start of the second.
        if (words.size() == 1 && args) {
            const char *e = p + strlen(p);
            const char *nl = strchr(p, '\n');
            if (nl)
                e = nl;
            while (e > p && (unsigned char)e[-1] <= ' ')
                e--;
            args->assign(p, (size_t)(e - p));
        }
        std::string word;
        bool got;
        p = parseWord(p, word, got);
        if (!got)
            break;
        // Words past the 80th are still parsed but dropped; args holds the whole rest of the line
        // regardless.
        if (words.size() < 80)
            words.push_back(word);
    }
    return words;
}

void setCommandLine(const char *line) {
    eng.argv = tokenize(line, &eng.args);
}

/* ---- command buffer ---- */

static const size_t CBUF_MAX = 1 << 16;
static const int EXPANSION_MAX = 256; /* aliases and execs in one run of the buffer */

void cbufAppend(const char *text) {
    if (!text)
        return;
    size_t n = strlen(text);
    // Text that does not fit is refused whole, so no command is cut in half.
    if (eng.cbuf.size() + n > CBUF_MAX) {
        conPrint("Cbuf_AddText: overflow\n");
        return;
    }
    eng.cbuf += text;
}

void cbufInsert(const char *text) {
    std::string t = text ? text : "";
    // The closing newline keeps the last inserted command from running together with the one
    // already at the front of the buffer.
    if (t.empty() || t.back() != '\n')
        t += '\n';
    if (eng.cbuf.size() + t.size() > CBUF_MAX) {
        conPrint("Cbuf_InsertText: overflow\n");
        return;
    }
    eng.cbuf.insert(0, t);
}

static void executeLine(const char *line);

void cbufExecute(void) {
    if (eng.bufferRunning) /* the run in progress reaches the new text */
        return;
    eng.bufferRunning = true;
    // The count starts anew with each run, so an alias that loops through "wait" goes on from run
    // to run without reaching the limit.
    eng.expansions = 0;
    while (!eng.cbuf.empty()) {
        size_t i = 0;
        bool quoted = false;
        for (; i < eng.cbuf.size(); i++) {
            char c = eng.cbuf[i];
            // A semicolon inside quotes does not split: echo "a;b";wait gives two commands. A
            // newline ends the command even when a quote is still open.
            if (c == '"')
                quoted = !quoted;
            if (!quoted && c == ';')
                break;
            if (c == '\n')
                break;
        }
        std::string line = eng.cbuf.substr(0, i);
        // The command leaves the buffer before it runs, so that what it inserts lands ahead of the
        // commands still to come. At the end of the buffer there is no separator to remove with
        // it.
        eng.cbuf.erase(0, i < eng.cbuf.size() ? i + 1 : i);
        executeLine(line.c_str());
        if (eng.quitRequested) {
            eng.cbuf.clear();
            break;
        }
        // The rest stays in the buffer for the next call of cbufExecute.
        if (eng.waitFlag) {
            eng.waitFlag = false;
            break;
        }
    }
    eng.bufferRunning = false;
}

/* ---- commands ---- */

static std::string joinWords(size_t from) {
    std::string s;
    for (size_t i = from; i < eng.argv.size(); i++) {
        if (i > from)
            s += ' ';
        s += eng.argv[i];
    }
    return s;
}

static bool readFile(const std::string &path, std::string &out) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    out = ss.str();
    return true;
}

static void cmdExec(void) {
    if (eng.argv.size() != 2) {
        conPrint("exec <filename> : execute a script file\n");
        return;
    }
    const char *file = eng.argv[1].c_str();
    if (!safeRelativePath(file)) {
        conPrintf("exec: refusing the path \"%s\"\n", file);
        return;
    }
    std::string base = eng_cvarString("basedir");
    std::string text;
    // The current game's directory is tried first, baseq2 only when that fails.
    if (!readFile(base + "/" + gameDirName() + "/" + file, text) && !readFile(base + "/baseq2/" + file, text)) {
        conPrintf("couldn't exec %s\n", file);
        return;
    }
    if (++eng.expansions > EXPANSION_MAX) {
        conPrintf("alias or exec loop: \"%s\" not run\n", file);
        return;
    }
    conPrintf("execing %s\n", file);
    // Nothing runs yet: the script's lines are placed at the front and cbufExecute reaches them
    // once this command returns, before whatever followed the exec.
    cbufInsert(text.c_str());
}

static void cmdAlias(void) {
    if (eng.argv.size() == 1) {
        conPrint("Current alias commands:\n");
        // The stored text ends in its own newline, hence none in the format.
        for (const EngAlias &a : eng.aliases)
            conPrintf("%s : %s", a.name.c_str(), a.text.c_str());
        return;
    }
    const std::string &name = eng.argv[1];
    if (name.size() >= 32) {
        conPrint("Alias name is too long\n");
        return;
    }
    // The words come without their quotes, so alias go "echo a;echo b" stores two commands that
    // cbufExecute splits when go is run. A name alone stores an empty line.
    std::string text = joinWords(2) + "\n";
    for (EngAlias &a : eng.aliases) {
        if (!strcasecmp(a.name.c_str(), name.c_str())) {
            a.text = text;
            return;
        }
    }
    eng.aliases.push_back(EngAlias{name, text});
}

static void cmdSv(void) {
    game_export_t *ge = eng.ge;
    if (!ge) {
        conPrint("No game loaded.\n");
        return;
    }
    // ServerCommand takes no arguments; the words of the line are in eng.argv and eng.args by
    // then. The game may call `error` here, so the call needs the guard's jump point.
    engGuard([&] { ge->ServerCommand(); });
}

// Engine commands are matched first, then aliases, then variables, so an alias named like an
// engine command is never reached. Commands and aliases ignore case; variable names do not.
static void executeLine(const char *line) {
    setCommandLine(line);
    if (eng.argv.empty())
        return;
    // A copy, because the next setCommandLine replaces eng.argv and would leave c dangling.
    const std::string cmd = eng.argv[0];
    const char *c = cmd.c_str();
    size_t argc = eng.argv.size();

    if (!strcasecmp(c, "set")) {
        if (argc != 3) {
            conPrint("usage: set <variable> <value>\n");
            return;
        }
        cvarSet(eng.argv[1].c_str(), eng.argv[2].c_str(), false);
    } else if (!strcasecmp(c, "map") || !strcasecmp(c, "gamemap") || !strcasecmp(c, "load")) {
        if (argc < 2) {
            conPrintf("USAGE: %s <levelname>\n", c);
            return;
        }
        const std::string level = eng.argv[1];
        cmdMap(level.c_str(), !strcasecmp(c, "map") ? 0 : !strcasecmp(c, "gamemap") ? 1 : 2);
    } else if (!strcasecmp(c, "exec")) {
        cmdExec();
    } else if (!strcasecmp(c, "alias")) {
        cmdAlias();
    } else if (!strcasecmp(c, "wait")) {
        eng.waitFlag = true;
    } else if (!strcasecmp(c, "echo")) {
        conPrintf("%s\n", joinWords(1).c_str());
    } else if (!strcasecmp(c, "killserver")) {
        cmdKillserver();
    } else if (!strcasecmp(c, "quit")) {
        eng.quitRequested = true;
        serverShutdown("Server quit\n", false);
    } else if (!strcasecmp(c, "kick")) {
        if (argc != 2) {
            conPrint("Usage: kick <userid>\n");
            return;
        }
        const std::string who = eng.argv[1];
        cmdKick(who.c_str());
    } else if (!strcasecmp(c, "sv")) {
        cmdSv();
    } else if (!strcasecmp(c, "status")) {
        cmdStatus();
    } else {
        for (const EngAlias &a : eng.aliases) {
            if (!strcasecmp(a.name.c_str(), c)) {
                // An alias that calls itself is expanded 256 times in a run; the 257th is refused,
                // which ends the loop.
                if (++eng.expansions > EXPANSION_MAX) {
                    conPrintf("alias or exec loop: \"%s\" not run\n", c);
                    return;
                }
                const std::string text = a.text;
                cbufInsert(text.c_str());
                return;
            }
        }
        if (cvar_t *v = cvarFind(c)) {
            // A bare name prints the value, a name with a word sets it under the same rules as
            // "set"; further words are ignored.
            if (argc == 1)
                conPrintf("\"%s\" is \"%s\"\n", v->name, v->string);
            else
                cvarSet(c, eng.argv[1].c_str(), false);
            return;
        }
        conPrintf("Unknown command \"%s\"\n", c);
    }
}

/* ---- entries ---- */

void eng_command(const char *text) {
    // Only queues the text; it runs with the next eng_execute or eng_execBuffer.
    if (!eng.initialized || !text)
        return;
    std::string t = text;
    if (t.empty() || t.back() != '\n')
        t += '\n';
    cbufAppend(t.c_str());
}

void eng_execute(const char *text) {
    if (!eng.initialized)
        return;
    eng_command(text);
    // When called from inside a running command this returns at once, and the run in progress
    // picks the text up.
    cbufExecute();
}

void eng_execBuffer(void) {
    if (eng.initialized)
        cbufExecute();
}

int eng_quitRequested(void) {
    return eng.quitRequested ? 1 : 0;
}

cvar_t *eng_cvar(const char *name) {
    return cvarFind(name);
}

// Never null: an unknown name reads as an empty string. The pointer is the variable's own string
// and lasts only until its value changes.
const char *eng_cvarString(const char *name) {
    cvar_t *v = cvarFind(name);
    return v ? v->string : "";
}

// The reference is to the live text, so later prints and eng_clearConsole show through it.
const std::string &eng_console(void) {
    return eng.console;
}

void eng_clearConsole(void) {
    eng.console.clear();
}
