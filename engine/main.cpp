/*
 * q2stand -- runs the stand-in engine by hand or from a script.
 *
 *   q2stand [+set name value ...] [+command args ...] [script]
 *
 * The command line runs first (every "+set" before the rest).  Then each
 * line of the script (standard input when there is none) is either a
 * console command, run at once as if typed at the server console, or a
 * harness command starting with '!':
 *
 *   !frames N                 run N frames
 *   !connect <userinfo>       connect a client
 *   !join <userinfo>          connect and begin
 *   !begin N                  client N enters the game
 *   !cmd N <line>             client N sends a command line
 *   !move N fwd side up yaw [buttons]  movement sent every frame from now on
 *   !stop N                   no more movement from client N
 *   !userinfo N <userinfo>    client N changes its userinfo
 *   !disconnect N             client N leaves
 *   !timeout N                client N stops answering and times out
 *   !hold N / !release N      client N stays signing on after a level change / asks to begin again
 *   !state                    the server's state and every client's
 *   !show N                   what client N received since the last show
 *   !text N                   only the texts client N read since the last show
 *   !room x0 y0 z0 x1 y1 z1   declare a room
 *   !hear A B                 rooms A and B hear each other
 *   !portal A B               an area portal (closed) between rooms A and B
 *   !echo text                print the text
 *   !tags                     blocks held per memory tag
 *   !faults                   the faults recorded so far
 *   !level NAME FILE          FILE (beside the script when relative) becomes
 *                             the level NAME: <basedir>/baseq2/maps/NAME.ent
 *   !report                   every player: where, health, frags, deaths, pickups
 *   !expect <expectation>     checks what the players did (eng_expect): prints
 *                             "expect ok: ..." or "EXPECT FAILED: ...: <why>"
 *
 * The last argument is the script when it does not start with '+' and
 * names an existing file.  Exit status: 0, or 1 when faults were recorded
 * or an expectation failed (or was not one).
 */
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "engine.h"

static int failedExpectations;
static std::string scriptDir = ".";

static bool isFile(const char *path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

/* the next whitespace-separated word of `rest`, removed from it */
static std::string nextWord(std::string &rest) {
    size_t b = rest.find_first_not_of(" \t");
    if (b == std::string::npos) {
        rest.clear();
        return "";
    }
    size_t e = rest.find_first_of(" \t", b);
    std::string w = rest.substr(b, e == std::string::npos ? std::string::npos : e - b);
    rest = e == std::string::npos ? "" : rest.substr(e);
    return w;
}

static std::string trimLeft(const std::string &s) {
    size_t b = s.find_first_not_of(" \t");
    return b == std::string::npos ? "" : s.substr(b);
}

static bool toInt(const std::string &w, int &out) {
    if (w.empty())
        return false;
    char *end;
    errno = 0;
    long v = strtol(w.c_str(), &end, 10);
    if (*end || errno)
        return false;
    out = (int)v;
    return true;
}

static bool toFloat(const std::string &w, float &out) {
    if (w.empty())
        return false;
    char *end;
    out = strtof(w.c_str(), &end);
    return !*end;
}

static void printLines(int c, const char *tag, const std::string &text) {
    std::istringstream in(text);
    std::string line;
    bool any = false;
    while (std::getline(in, line)) {
        printf("[client %d] %s%s\n", c, tag, line.c_str());
        any = true;
    }
    if (!any)
        printf("[client %d] %s\n", c, tag);
}

/* texts only: what the player reads on his screen */
static void showText(int c) {
    int shown = 0;
    for (const eng_msg_t &m : eng_received(c)) {
        if (m.kind == MSG_PRINT || m.kind == MSG_CENTERPRINT || m.kind == MSG_LAYOUT) {
            printLines(c, m.kind == MSG_CENTERPRINT ? "(centre) " : m.kind == MSG_LAYOUT ? "(layout) " : "", m.text);
            shown++;
        }
    }
    if (!shown)
        printf("[client %d] nothing new\n", c);
    eng_clearReceived(c);
}

static void show(int c) {
    const std::vector<eng_msg_t> &msgs = eng_received(c);
    if (msgs.empty())
        printf("[client %d] nothing new\n", c);
    for (const eng_msg_t &m : msgs) {
        switch (m.kind) {
        case MSG_PRINT:
            printLines(c, "", m.text);
            break;
        case MSG_CENTERPRINT:
            printLines(c, "(centre) ", m.text);
            break;
        case MSG_LAYOUT:
            printLines(c, "(layout) ", m.text);
            break;
        case MSG_STUFFTEXT:
            printLines(c, "(stufftext) ", m.text);
            break;
        default:
            printf("[client %d] (message%s) %s\n", c, m.reliable ? ", reliable" : "", m.text.c_str());
            break;
        }
    }
    eng_clearReceived(c);
}

/* a level name is one plain file name: letters, digits, '_' and '-' */
static bool plainLevelName(const std::string &name) {
    if (name.empty() || name.size() > 48)
        return false;
    for (char c : name)
        if (!isalnum((unsigned char)c) && c != '_' && c != '-')
            return false;
    return true;
}

static void installLevel(const std::string &name, const std::string &file) {
    if (!plainLevelName(name) || file.empty()) {
        printf("!level: usage !level NAME FILE (NAME: letters, digits, '_' and '-')\n");
        return;
    }
    std::string from = file[0] == '/' ? file : scriptDir + "/" + file;
    std::ifstream in(from, std::ios::binary);
    if (!in) {
        printf("!level: can't read %s\n", from.c_str());
        return;
    }
    std::string dir = std::string(eng_cvarString("basedir"));
    for (const char *part : {"/baseq2", "/maps"}) {
        dir += part;
#ifdef _WIN32
        mkdir(dir.c_str());
#else
        mkdir(dir.c_str(), 0755);
#endif
    }
    std::string to = dir + "/" + name + ".ent";
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
    out.close();
    if (!out) {
        printf("!level: can't write %s\n", to.c_str());
        return;
    }
    printf("level %s from %s\n", name.c_str(), from.c_str());
}

static void harness(const std::string &line) {
    std::string rest = line.substr(1);
    std::string cmd = nextWord(rest);
    int n = 0;
    auto client = [&](void) -> bool {
        if (toInt(nextWord(rest), n) && n >= 0 && n < MAX_CLIENTS)
            return true;
        printf("!%s: give a client number\n", cmd.c_str());
        return false;
    };

    if (cmd == "frames") {
        if (!toInt(nextWord(rest), n) || n < 0) {
            printf("!frames: give a number of frames\n");
            return;
        }
        eng_frames(n);
    } else if (cmd == "connect" || cmd == "join") {
        std::string info = trimLeft(rest);
        int c = cmd == "join" ? eng_join(info.c_str()) : eng_connect(info.c_str());
        if (c >= 0)
            printf("client %d %s\n", c, cmd == "join" ? "joined" : "connected");
    } else if (cmd == "begin") {
        if (client())
            eng_begin(n);
    } else if (cmd == "cmd") {
        if (client())
            eng_clientCommand(n, trimLeft(rest).c_str());
    } else if (cmd == "move") {
        if (!client())
            return;
        float v[4];
        for (float &x : v) {
            if (!toFloat(nextWord(rest), x)) {
                printf("!move: usage !move N forward side up yaw [buttons]\n");
                return;
            }
        }
        int buttons = 0;
        std::string b = nextWord(rest);
        if (!b.empty() && !toInt(b, buttons)) {
            printf("!move: buttons is a number\n");
            return;
        }
        usercmd_t uc{};
        uc.msec = 100;
        uc.buttons = (byte)buttons;
        uc.forwardmove = (short)v[0];
        uc.sidemove = (short)v[1];
        uc.upmove = (short)v[2];
        uc.angles[1] = (short)ANGLE2SHORT(v[3]);
        eng_move(n, &uc);
    } else if (cmd == "stop") {
        if (client())
            eng_stop(n);
    } else if (cmd == "userinfo") {
        if (client())
            eng_userinfo(n, trimLeft(rest).c_str());
    } else if (cmd == "disconnect") {
        if (client())
            eng_disconnect(n);
    } else if (cmd == "timeout") {
        if (client())
            eng_timeout(n);
    } else if (cmd == "hold" || cmd == "release") {
        if (client())
            eng_hold(n, cmd == "hold");
    } else if (cmd == "state") {
        static const char *const servers[] = {"dead", "loading", "game", "pic"};
        static const char *const clients[] = {"free", "connected", "spawned"};
        printf("server %s\n", servers[eng_serverState()]);
        for (int c = 0; c < MAX_CLIENTS; c++) {
            if (eng_clientState(c) != ENG_CS_FREE || eng_clientReconnecting(c))
                printf("client %d %s\n", c, eng_clientReconnecting(c) ? "reconnecting" : clients[eng_clientState(c)]);
        }
    } else if (cmd == "portal") {
        int a, c;
        if (!toInt(nextWord(rest), a) || !toInt(nextWord(rest), c)) {
            printf("!portal: usage !portal A B\n");
            return;
        }
        int p = eng_addPortal(a, c);
        if (p > 0)
            printf("portal %d\n", p);
    } else if (cmd == "show") {
        if (client())
            show(n);
    } else if (cmd == "text") {
        if (client())
            showText(n);
    } else if (cmd == "room") {
        float b[6];
        for (float &x : b) {
            if (!toFloat(nextWord(rest), x)) {
                printf("!room: usage !room x0 y0 z0 x1 y1 z1\n");
                return;
            }
        }
        printf("room %d\n", eng_addRoom(b, b + 3));
    } else if (cmd == "hear") {
        int a, c;
        if (!toInt(nextWord(rest), a) || !toInt(nextWord(rest), c)) {
            printf("!hear: usage !hear A B\n");
            return;
        }
        eng_roomsHear(a, c);
    } else if (cmd == "echo") {
        printf("%s\n", trimLeft(rest).c_str());
    } else if (cmd == "tags") {
        std::vector<std::pair<int, int>> tags = eng_tagCounts();
        if (tags.empty())
            printf("no blocks held\n");
        for (const auto &t : tags)
            printf("tag %d: %d blocks\n", t.first, t.second);
    } else if (cmd == "faults") {
        if (eng_faults().empty())
            printf("no faults\n");
        for (const std::string &f : eng_faults())
            printf("fault: %s\n", f.c_str());
    } else if (cmd == "expect") {
        std::string what = trimLeft(rest), why;
        int met = eng_expect(what.c_str(), &why);
        if (met == 1) {
            printf("expect ok: %s\n", what.c_str());
        } else {
            failedExpectations++;
            printf("EXPECT FAILED: %s: %s\n", what.c_str(), why.c_str());
        }
    } else if (cmd == "report") {
        printf("%s", eng_report().c_str());
    } else if (cmd == "level") {
        std::string name = nextWord(rest);
        installLevel(name, trimLeft(rest));
    } else {
        printf("unknown harness command \"!%s\"\n", cmd.c_str());
    }
    fflush(stdout);
}

int main(int argc, char **argv) {
    const char *script = nullptr;
    int last = argc - 1;
    if (argc > 1 && argv[last][0] != '+' && isFile(argv[last])) {
        script = argv[last];
        last--;
        const char *slash = strrchr(script, '/');
        if (slash)
            scriptDir.assign(script, (size_t)(slash - script));
    }
    std::vector<const char *> args;
    for (int i = 1; i <= last; i++)
        args.push_back(argv[i]);

    std::ifstream file;
    if (script) {
        file.open(script);
        if (!file) {
            fprintf(stderr, "q2stand: can't read %s\n", script);
            return 2;
        }
    }
    std::istream &in = script ? (std::istream &)file : std::cin;

    eng_setEcho(1);
    eng_init((int)args.size(), args.data());
    eng_execBuffer();

    std::string line;
    while (!eng_quitRequested() && std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (trimLeft(line).empty())
            continue;
        printf("] %s\n", line.c_str());
        fflush(stdout);
        if (line[0] == '!')
            harness(line);
        else
            eng_execute(line.c_str());
    }
    eng_quit();
    int faults = (int)eng_faults().size();
    if (faults)
        printf("%d fault%s recorded\n", faults, faults == 1 ? "" : "s");
    if (failedExpectations)
        printf("%d expectation%s failed\n", failedExpectations, failedExpectations == 1 ? "" : "s");
    return faults || failedExpectations ? 1 : 0;
}
