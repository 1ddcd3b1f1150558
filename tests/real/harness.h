/*
 * harness.h -- the real-engine test tier: a base directory laid out from
 * our install target, a real dedicated server started in it as an
 * unprivileged user with its console on a pipe, network clients playing
 * humans (tools/q2client.py), and qstat's view of the serverinfo.
 *
 * Everything a test starts is ended by the object that started it (the
 * process group is killed in the destructor) and every wait has a deadline.
 */
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace real {

/* one engine of the shared install: where it is and how it differs */
struct Engine {
    std::string name;     /* yamagi, q2pro, yamagi_i386, yamagi_win32 */
    std::string exe;      /* path of the dedicated server */
    std::string gameLib;  /* the real game of that engine */
    std::string libName;  /* the file name the engine loads as a game */
    bool q2pro = false;
    bool wine = false;
};

/* the engines' folder ($SORVEX_Q2DIR, else ../shared/q2 beside the source
 * tree); empty when it is not there */
std::string q2dir();

/* the engine of that name, or a reason to skip (one line) */
bool findEngine(const std::string &name, Engine *engine, std::string *why);

/* a test map of ours compiled into a temporary folder: the generator (a
 * Python script that writes <name>.map) run there, then the map compiler of
 * the engines' folder; the .bsp, or "" and why (no compiler: a reason to
 * skip) */
std::string compileTestMap(const std::string &generator, const std::string &name, std::string *why);

/* a child process in a process group of its own, its output in a buffer */
class Process {
public:
    Process() = default;
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;
    ~Process();

    /* uid/gid < 0: as ourselves; stdinPipe: keep a pipe to its input */
    bool start(const std::vector<std::string> &argv, const std::string &cwd,
               const std::map<std::string, std::string> &env, int uid, int gid, bool stdinPipe);
    void write(const std::string &text);
    /* what it wrote so far (standard output and error together) */
    std::string output() const;
    /* polls; true while it runs */
    bool running();
    /* waits for its end; false when the deadline passed first */
    bool wait(double seconds);
    /* "exit N" or "signal N" once it ended */
    std::string status() const;
    int exitCode() const { return exitcode_; }
    /* the process id while it runs (-1 before the start and after the kill) */
    pid_t pid() const { return pid_; }
    void kill();

private:
    struct Reader;
    std::shared_ptr<Reader> reader_;
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    std::string buffer_;
    bool ended_ = false;
    int exitcode_ = -1, signal_ = 0;
};

/* how an operator starts the server on his install: where the engine is
 * told its trees are and the working directory it runs in */
enum class StartForm {
    /* from inside the base directory (the README's form; q2pro: basedir and
     * libdir set to it, its defaults are system folders) */
    Plain,
    /* Yamagi: -datadir BASE from another working directory; the basedir
     * cvar stays "." */
    Datadir,
    /* Yamagi: +set basedir BASE from another working directory */
    BasedirCvar,
    /* q2pro: libdir BASE (the whole install and the game), basedir DATA (the
     * map alone), from another working directory */
    Libdir,
    /* q2pro: libdir BASE (the install's libraries component and the game),
     * basedir DATA (its data component and the map) */
    LibdirSplit,
};

/* a real dedicated server in a base directory of its own */
class Server {
public:
    explicit Server(const Engine &engine, int port, StartForm form = StartForm::Plain);
    ~Server();

    /* the base directory: our install, the engine's game, the test map,
     * owned by the server user; false with a message on failure */
    bool layOut(std::string *why);
    /* the tree of the install's libraries (the engine's libdir for q2pro) */
    const std::string &base() const { return base_; }
    /* the tree the engine reads its data from (its basedir or datadir):
     * base() but for the Libdir forms */
    const std::string &data() const { return data_; }
    /* the working directory the server runs in */
    const std::string &cwd() const { return cwd_; }
    int port() const { return port_; }
    const Engine &engine() const { return engine_; }
    /* a file under the base directory, or at an absolute path inside it
     * (made readable by the server user) */
    bool addFile(const std::string &relative, const std::string &content);
    bool copyFile(const std::string &from, const std::string &relative, bool executable);
    /* the file name our build gives a library (serfmod, pawnmod, tm_graph) */
    std::string builtLibrary(const std::string &name) const;

    /* start it in its start form with +set game sorvex, the port, loopback
     * only, and these extra arguments (+set ... pairs, then +map sxtest is
     * added); waits for the launcher line of our install (false at once
     * when the engine says it could not find bots/launcher.cfg) */
    bool start(const std::vector<std::string> &args, std::string *why);
    /* a console line */
    void send(const std::string &line);
    /* a console line, then wait for a line matching regex after it */
    bool command(const std::string &line, const std::string &regex, double seconds);
    /* the console so far */
    std::string console();
    /* the console from a mark (console().size() at some earlier time) */
    std::string consoleFrom(size_t mark) { return console().substr(mark); }
    size_t mark() { return console().size(); }
    /* wait for a console line matching regex, from the mark on */
    bool waitFor(const std::string &regex, double seconds, size_t from = 0);
    /* lines matching regex from the mark on */
    int count(const std::string &regex, size_t from = 0);
    bool running();
    /* the server answers a console echo: it runs and reads its console */
    bool alive(double seconds = 5);
    /* the value of a console variable as the console shows it, or "?" */
    std::string cvar(const std::string &name);
    /* quit, wait for the end; false when it had to be killed */
    bool quit(double seconds, std::string *status);
    std::string status() { return process_.status(); }
    /* the process started (the engine itself, or the wrapper set below) */
    pid_t pid() const { return process_.pid(); }
    /* a command the engine runs under (valgrind ...): set before start */
    void setWrapper(const std::vector<std::string> &command) { wrapper_ = command; }

private:
    Engine engine_;
    int port_;
    StartForm form_;
    std::string base_, data_, cwd_, home_, exe_;
    int uid_ = -1, gid_ = -1;
    Process process_;
    std::vector<std::string> wrapper_;
    /* Wine: console lines by rcon through cfg files, console from the log */
    std::string wineExecDir_, wineLog_;
    int wineSeq_ = 0;
};

/* a human over the network: q2client.py through tests/real/signon_client.py */
class Client {
public:
    Client(int port, const std::string &name);
    ~Client();
    /* script lines (wait, cmd, move, disconnect), extra options
     * (--before-begin CMD, --vanish-at-precache N) */
    bool start(const std::vector<std::string> &script, const std::vector<std::string> &options = {},
               double duration = 30);
    std::string log() const;
    bool waitLog(const std::string &regex, double seconds);
    int count(const std::string &regex) const;
    bool wait(double seconds) { return process_.wait(seconds); }
    bool running() { return process_.running(); }

private:
    int port_;
    std::string name_, dir_;
    Process process_;
};

/* the loopback port of a server: $SORVEX_REAL_PORT (default 27910) plus
 * offset, or a block of 100 further on while another run holds it */
int loopbackPort(int offset);

/* quakestat -q2s 127.0.0.1:P -R -P: its output, and one rule of it */
std::string quakestat(int port);
std::string serverRule(const std::string &quakestatOutput, const std::string &key);

/* regex search over lines */
int countLines(const std::string &text, const std::string &regex);

void sleepFor(double seconds);

}  // namespace real
