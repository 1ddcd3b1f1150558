/*
 * harness.cpp -- see harness.h.
 */
#include "harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

// Runs real game servers and scripted clients as child processes, so that tests can type console
// lines and match what comes back. findEngine picks an engine, Server::layOut builds a temporary
// install for it, and Server::start launches it and waits for its launcher config; layOut has to
// succeed first, because it fills in the paths and user ids that start uses. A Process owns the
// child, its descriptors and a reader thread that collects output, and both Server and Client sit
// on top of one. Waiting is done by polling that growing text against a regex until a deadline.
// Failures come back as false or an empty string, often with a reason in *why.
extern char **environ;

namespace fs = std::filesystem;

namespace real {

namespace {

bool exists(const std::string &path)
{
    std::error_code ec;
    return fs::exists(path, ec);
}

// A file that is missing or cannot be opened reads as an empty string, so pollers can call this on
// a log that the other process has not created yet.
std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool writeFile(const std::string &path, const std::string &content)
{
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    return bool(out);
}

// Yields a path such as /tmp/sorvex-real.Ab12Cd, or an empty string on failure. The pattern sits
// in a writable, zero-terminated buffer because mkdtemp replaces the X characters in place.
std::string tempDir(const char *what)
{
    const char *tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && tmp[0] ? tmp : "/tmp") + "/sorvex-" + what + ".XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back(0);
    if (!mkdtemp(buf.data()))
        return "";
    // mkdtemp creates the folder with mode 0700; the server may run as a different user than the
    // tests and has to be able to enter it.
    chmod(buf.data(), 0755);
    return buf.data();
}

// Seconds on the steady clock, so a change of the system time cannot stretch or cut short a
// deadline. Only differences between two calls mean anything.
double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

/* the user the servers run as: ourselves, or "q2" when we are root (the
 * engines refuse root); created when missing */
bool serverUser(int *uid, int *gid, std::string *why)
{
    *uid = *gid = -1;
    // Both ids stay -1 here, and the rest of the code reads a negative uid as "do not switch users
    // and do not change ownership".
    if (geteuid() != 0)
        return true;
    struct passwd *pw = getpwnam("q2");
    if (!pw) {
        // A failing useradd is tolerated when the account exists by the time it returns, as it
        // would if another process had created it in between.
        if (system("useradd -m q2 >/dev/null 2>&1") != 0 && !getpwnam("q2")) {
            *why = "cannot create the server user q2 (useradd -m q2 failed)";
            return false;
        }
        pw = getpwnam("q2");
    }
    if (!pw) {
        *why = "no server user q2";
        return false;
    }
    *uid = int(pw->pw_uid);
    *gid = int(pw->pw_gid);
    return true;
}

/* whether the server user can use a path (mode: access() bits) */
bool userCan(int uid, int gid, const std::string &path, int mode)
{
    if (uid < 0)
        return access(path.c_str(), mode) == 0;
    // Dropping root cannot be undone in this process, so a child does it, makes the access check
    // and reports through its exit code: 0 for usable, 1 for not usable, 2 when the switch itself
    // failed. The caller sees both nonzero codes as false.
    pid_t pid = fork();
    if (pid == 0) {
        // The user id has to go last: once it is dropped, the process no longer has the right to
        // change its groups.
        if (setgroups(0, nullptr) != 0 || setgid(gid_t(gid)) != 0 || setuid(uid_t(uid)) != 0)
            _exit(2);
        _exit(access(path.c_str(), mode) == 0 ? 0 : 1);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid)
        return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Wraps a string in single quotes for the shell. A quote inside closes the string, adds an escaped
// quote and opens it again, so it's becomes 'it'\''s'.
std::string shellQuote(const std::string &s)
{
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string buildDir(const Engine &engine)
{
    const char *env = getenv("SORVEX_REAL_BUILD");
    if (env && env[0])
        return env;
    return SORVEX_BINARY_DIR;
}

}  // namespace

void sleepFor(double seconds)
{
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// Counts matching lines, not matches: a line that contains the pattern twice adds one. Each line
// is searched by itself, so ^ and $ in a pattern refer to that line.
int countLines(const std::string &text, const std::string &regex)
{
    std::regex re(regex);
    std::istringstream in(text);
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        // Terminal output ends its lines with CR LF; with the CR left on, a pattern ending in $
        // would not match.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (std::regex_search(line, re))
            n++;
    }
    return n;
}

// Returns the canonical engine folder, or an empty string when it does not exist. A non-empty
// SORVEX_Q2DIR replaces the default beside the source tree even if it points nowhere; there is no
// second try with the default.
std::string q2dir()
{
    const char *env = getenv("SORVEX_Q2DIR");
    std::string dir = env && env[0] ? env : std::string(SORVEX_SOURCE_DIR) + "/../shared/q2";
    return exists(dir) ? fs::weakly_canonical(dir).string() : "";
}

std::string compileTestMap(const std::string &generator, const std::string &name, std::string *why)
{
    std::string tool = q2dir() + "/tools/q2tool";
    if (q2dir().empty() || access(tool.c_str(), X_OK) != 0) {
        *why = "no map compiler (../shared/q2/tools/q2tool)";
        return "";
    }
    char dir[] = "/tmp/sorvex-map.XXXXXX";
    if (!mkdtemp(dir)) {
        *why = "no temporary folder for the map";
        return "";
    }
    // The generator writes name.map into the new folder and the compiler turns it into name.bsp
    // there. The folder is not removed here, on success because the returned path lies inside it.
    std::string cmd = std::string("cd '") + dir + "' && python3 '" + generator + "' " + name + ".map && '" + tool +
                      "' -bsp -vis " + name + ".map >compile.log 2>&1";
    std::string bsp = std::string(dir) + "/" + name + ".bsp";
    // The exit code alone is not enough: the .bsp must also be readable. On failure the whole
    // compile log goes into the reason.
    if (system(cmd.c_str()) != 0 || access(bsp.c_str(), R_OK) != 0) {
        *why = "the map " + name + " did not compile: " + readFile(std::string(dir) + "/compile.log");
        return "";
    }
    return bsp;
}

// Fills *engine only when every check has passed; on failure it is left untouched and *why says
// what is lacking. The table keeps the game's path in the engine folder apart from the name the
// engine loads: q2pro takes baseq2/game.so but needs it laid out as gamex86_64.so.
bool findEngine(const std::string &name, Engine *engine, std::string *why)
{
    std::string dir = q2dir();
    if (dir.empty()) {
        *why = "no real engines: ../shared/q2 beside the source tree is absent and SORVEX_Q2DIR is unset";
        return false;
    }
    /* name, server, game (under the engines' folder), the name it loads */
    static const struct {
        const char *name, *exe, *game, *lib;
    } table[] = {
        {"yamagi", "linux-x86_64/q2ded", "linux-x86_64/baseq2/game.so", "game.so"},
        {"q2pro", "linux-x86_64/q2proded", "linux-x86_64/baseq2/game.so", "gamex86_64.so"},
        {"yamagi_i386", "linux-i386/q2ded", "linux-i386/baseq2/game.so", "game.so"},
        {"yamagi_win32", "win32/q2ded.exe", "win32/baseq2/game.dll", "game.dll"},
    };
    Engine e;
    for (const auto &t : table) {
        if (name == t.name) {
            e.name = name;
            e.exe = dir + "/" + t.exe;
            e.gameLib = dir + "/" + t.game;
            e.libName = t.lib;
        }
    }
    if (e.name.empty()) {
        *why = "unknown engine " + name;
        return false;
    }
    e.q2pro = name == "q2pro";
    e.wine = name == "yamagi_win32";
    for (const std::string &f : {e.exe, e.gameLib, dir + "/maps/sxtest.bsp", dir + "/tools/q2client.py"}) {
        if (!exists(f)) {
            *why = "no real engine " + name + ": " + f + " is missing (SORVEX_Q2DIR points at an engine install)";
            return false;
        }
    }
    /* a 32-bit engine needs a 32-bit build of ours, named by SORVEX_REAL_BUILD */
    bool wants32 = name == "yamagi_i386" || e.wine;
    const char *build = getenv("SORVEX_REAL_BUILD");
    if (wants32 && !(build && build[0])) {
        *why = name + " needs a 32-bit build: SORVEX_REAL_BUILD=build-i386 or build-win32";
        return false;
    }
    if (e.wine && system("command -v wine >/dev/null 2>&1") != 0) {
        *why = name + " needs wine";
        return false;
    }
    *engine = e;
    return true;
}

/* ---- processes ---- */

/* the output of a process, filled by a reader thread */
struct Process::Reader {
    std::mutex lock;
    std::string text;
    std::thread thread;
};

Process::~Process()
{
    kill();
}

// True means that the child was forked, not that the program runs. A failed chdir or user switch
// ends the child with exit code 126 and a failed exec with 127, which callers see later through
// running() and status().
bool Process::start(const std::vector<std::string> &argv, const std::string &cwd,
                    const std::map<std::string, std::string> &env, int uid, int gid, bool stdinPipe)
{
    int inpipe[2] = {-1, -1}, outpipe[2] = {-1, -1};
    if (stdinPipe && pipe(inpipe) != 0)
        return false;
    /* a server's output goes to a pseudo-terminal: the engines buffer
     * their console output in full when it goes to a pipe */
    std::string slave;
    if (stdinPipe) {
        outpipe[0] = posix_openpt(O_RDWR | O_NOCTTY);
        if (outpipe[0] < 0 || grantpt(outpipe[0]) != 0 || unlockpt(outpipe[0]) != 0)
            return false;
        slave = ptsname(outpipe[0]);
    } else if (pipe(outpipe) != 0) {
        return false;
    }

    // The child gets our own environment with the entries of env laid over it, so HOME given in
    // env replaces the inherited one.
    std::map<std::string, std::string> vars;
    for (char **e = environ; *e; e++) {
        const char *eq = strchr(*e, '=');
        if (eq)
            vars[std::string(*e, size_t(eq - *e))] = eq + 1;
    }
    for (const auto &kv : env)
        vars[kv.first] = kv.second;
    std::vector<std::string> envs;
    for (const auto &kv : vars)
        envs.push_back(kv.first + "=" + kv.second);
    // The pointers are taken only once envs is complete, since a growing vector would move its
    // strings and leave them dangling. All of this is built before the fork to keep memory
    // allocation out of the child.
    std::vector<char *> envp, args;
    for (auto &s : envs)
        envp.push_back(const_cast<char *>(s.c_str()));
    envp.push_back(nullptr);
    for (auto &s : argv)
        args.push_back(const_cast<char *>(s.c_str()));
    args.push_back(nullptr);

    pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        // A new session also makes the child the leader of its own process group, whose id equals
        // its pid; kill() depends on that to reach the child's descendants. It must come before
        // the terminal is opened, so that the terminal can belong to the new session.
        setsid();
        if (!slave.empty())
            outpipe[1] = open(slave.c_str(), O_RDWR);
        int devnull = open("/dev/null", O_RDONLY);
        dup2(stdinPipe ? inpipe[0] : devnull, 0);
        dup2(outpipe[1], 1);
        dup2(outpipe[1], 2);
        // Drops everything inherited, including the child's copy of the write end of its own stdin
        // pipe. If that stayed open, the child would not see end of file when the parent closes
        // its end.
        for (int fd = 3; fd < 1024; fd++)
            close(fd);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0)
            _exit(126);
        if (uid >= 0 && (setgroups(0, nullptr) != 0 || setgid(gid_t(gid)) != 0 || setuid(uid_t(uid)) != 0))
            _exit(126);
        execvpe(args[0], args.data(), envp.data());
        _exit(127);
    }

    pid_ = pid;
    if (stdinPipe) {
        close(inpipe[0]);
        in_ = inpipe[1];
        // Close-on-exec keeps this end out of programs started later, which would otherwise hold
        // the server's stdin open.
        fcntl(in_, F_SETFD, FD_CLOEXEC);
    }
    // The parent must not keep a write end, or the reader would not reach end of file after the
    // child is gone. In the terminal case this is still -1, because only the child opened the
    // slave side.
    if (outpipe[1] >= 0)
        close(outpipe[1]);
    out_ = outpipe[0];
    fcntl(out_, F_SETFD, FD_CLOEXEC);

    auto reader = std::make_shared<Reader>();
    int fd = out_;
    // The thread captures the shared Reader and the descriptor number by value and does not touch
    // the Process. It ends on end of file or on an error; Linux reports EIO on a terminal's master
    // side once the slave side is closed, so that counts as a normal end.
    reader->thread = std::thread([reader, fd] {
        char buf[4096];
        for (;;) {
            ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0)
                break;
            std::lock_guard<std::mutex> g(reader->lock);
            reader->text.append(buf, size_t(n));
        }
    });
    reader_ = reader;
    return true;
}

void Process::write(const std::string &text)
{
    if (in_ < 0)
        return;
    // Without this, writing to a server that has already exited would kill the test program. The
    // setting applies to the whole process; the write then fails and the loop below gives up
    // quietly.
    signal(SIGPIPE, SIG_IGN);
    const char *p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(in_, p, left);
        if (n <= 0)
            return;
        p += n;
        left -= size_t(n);
    }
}

std::string Process::output() const
{
    if (!reader_)
        return "";
    std::lock_guard<std::mutex> g(reader_->lock);
    return reader_->text;
}

// Polls without blocking and also reaps the child. A finished child can be collected only once, so
// its result is stored in exitcode_ and signal_ and ended_ stops further waitpid calls.
bool Process::running()
{
    if (pid_ < 0 || ended_)
        return false;
    int status = 0;
    pid_t got = waitpid(pid_, &status, WNOHANG);
    if (got == pid_) {
        ended_ = true;
        exitcode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        signal_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        return false;
    }
    return got == 0;
}

// True when the process ended within the time, false when it still runs; it is not killed here.
// The end is noticed up to about 0.05 seconds late.
bool Process::wait(double seconds)
{
    double end = now() + seconds;
    while (running()) {
        if (now() >= end)
            return false;
        sleepFor(0.05);
    }
    return true;
}

// Tells what the last running() or kill() found out and does not poll by itself, so a child that
// has just died still shows as "running".
std::string Process::status() const
{
    if (!ended_)
        return "running";
    return signal_ ? "killed by signal " + std::to_string(signal_) : "exit " + std::to_string(exitcode_);
}

// Ends the child if needed and releases all resources. The ids and descriptors are reset to -1, so
// a second call, such as the one from the destructor, does nothing.
void Process::kill()
{
    if (pid_ > 0) {
        /* the whole group: the engine and whatever it started (Wine) */
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
        // A child that had exited before the signal still has its true status waiting, and this
        // records it. The blocking wait below is for one that has not finished dying yet.
        if (!ended_)
            running();
        if (!ended_) {
            int status = 0;
            waitpid(pid_, &status, 0);
            ended_ = true;
            exitcode_ = -1;
            signal_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        }
        pid_ = -1;
    }
    if (in_ >= 0)
        close(in_);
    in_ = -1;
    /* the text stays for reports after the end */
    if (reader_ && reader_->thread.joinable())
        reader_->thread.join();
    // Closed only after the join: the thread reads from this number, and an earlier close could
    // let another file take it over.
    if (out_ >= 0)
        close(out_);
    out_ = -1;
}

/* ---- the server ---- */

Server::Server(const Engine &engine, int port, StartForm form) : engine_(engine), port_(port), form_(form) {}

Server::~Server()
{
    // The server has to be gone before its folder is removed, or it could go on writing there. A
    // non-empty SORVEX_REAL_KEEP leaves the folder in place.
    process_.kill();
    if (engine_.wine && !base_.empty()) {
        /* the Wine server of this prefix was started by our engine */
        std::string cmd = "WINEPREFIX=" + shellQuote(home_ + "/wine") + " wineserver -k >/dev/null 2>&1";
        if (uid_ >= 0)
            cmd = "runuser -u q2 -- env " + cmd.substr(0, cmd.find(' ')) + " wineserver -k >/dev/null 2>&1";
        if (system(cmd.c_str()) != 0) {
            /* no Wine server left: nothing to end */
        }
    }
    const char *keep = getenv("SORVEX_REAL_KEEP");
    if (!base_.empty() && !(keep && keep[0])) {
        std::error_code ec;
        fs::remove_all(base_, ec);
    }
}

// Maps a module name to its place in the build tree: serfmod and pawnmod lie at the top, names
// starting with rt_ under tests/real, and the others under tests/modules. For example rt_x becomes
// tests/real/rt_x.so, or .dll for Wine.
std::string Server::builtLibrary(const std::string &name) const
{
    std::string dir = buildDir(engine_);
    std::string suffix = engine_.wine ? ".dll" : ".so";
    if (name == "serfmod" || name == "pawnmod")
        return dir + "/" + name + suffix;
    if (name.compare(0, 3, "rt_") == 0)
        return dir + "/tests/real/" + name + suffix;
    return dir + "/tests/modules/" + name + suffix;
}

// A path starting with a slash is taken as it is, others are relative to base_. Ownership is
// handed over for the whole base folder, because parent folders created on the way belong to root
// too.
bool Server::addFile(const std::string &relative, const std::string &content)
{
    std::string path = relative[0] == '/' ? relative : base_ + "/" + relative;
    if (!writeFile(path, content))
        return false;
    if (uid_ >= 0) {
        std::string cmd = "chown -R " + std::to_string(uid_) + ":" + std::to_string(gid_) + " " + shellQuote(base_);
        return system(cmd.c_str()) == 0;
    }
    return true;
}

// Same path rule as addFile, but only the file itself changes owner, not folders created for it.
// layOut makes up for that with an addFile at its end.
bool Server::copyFile(const std::string &from, const std::string &relative, bool executable)
{
    std::string to = relative[0] == '/' ? relative : base_ + "/" + relative;
    std::error_code ec;
    fs::create_directories(fs::path(to).parent_path(), ec);
    if (!fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec))
        return false;
    chmod(to.c_str(), executable ? 0755 : 0644);
    return uid_ < 0 || chown(to.c_str(), uid_t(uid_), gid_t(gid_)) == 0;
}

bool Server::layOut(std::string *why)
{
    if (!serverUser(&uid_, &gid_, why))
        return false;
    base_ = tempDir("real");
    if (base_.empty()) {
        *why = "cannot make a temporary base directory";
        return false;
    }
    home_ = base_ + "/home";
    bool twoTrees = form_ == StartForm::Libdir || form_ == StartForm::LibdirSplit;
    // The Libdir forms keep data in base_/data, apart from the libraries in base_; for the other
    // forms both are the same folder. Since data_ lies inside base_ either way, one recursive
    // chown covers it.
    data_ = twoTrees ? base_ + "/data" : base_;
    /* every form but the plain one runs the server from a folder of its own */
    cwd_ = form_ == StartForm::Plain ? base_ : base_ + "/cwd";
    std::string build = buildDir(engine_);
    /* the whole install into the base directory, or its two components
     * into the two trees */
    std::vector<std::pair<std::string, std::string>> installs = {{base_, ""}};
    if (form_ == StartForm::LibdirSplit)
        installs = {{base_, "libraries"}, {data_, "data"}};
    for (const auto &in : installs) {
        std::string cmd = shellQuote(SORVEX_CMAKE_COMMAND) + " --install " + shellQuote(build) + " --prefix " +
                          shellQuote(in.first) + (in.second.empty() ? "" : " --component " + in.second) + " >" +
                          shellQuote(base_ + "/install.log") + " 2>&1";
        if (system(cmd.c_str()) != 0) {
            *why = "cmake --install " + build + " failed: " + readFile(base_ + "/install.log");
            return false;
        }
    }
    /* the proxy as the install laid it out, under the name this engine
     * loads and with the install's own permissions */
    std::string proxy = base_ + "/sorvex/" + engine_.libName;
    if (!exists(proxy)) {
        *why = "the install laid out no sorvex/" + engine_.libName + ", the name " + engine_.name +
               " loads (SORVEX_GAME_LIBRARY_NAMES of " + build + " lacks it)";
        return false;
    }
    std::error_code ec;
    fs::create_directories(home_ + "/.local/share", ec);
    fs::create_directories(data_ + "/baseq2/maps", ec);
    fs::create_directories(cwd_, ec);
    if (!copyFile(engine_.gameLib, "baseq2/" + engine_.libName, true) ||
        !copyFile(q2dir() + "/maps/sxtest.bsp", data_ + "/baseq2/maps/sxtest.bsp", false)) {
        *why = "cannot copy the real game and the map into " + base_;
        return false;
    }
    /* the engine itself: in place when the server user can run it there
     * (a read-only shared folder may sit under folders he cannot enter) */
    exe_ = engine_.exe;
    // The check runs as the server user, so an engine that root can run may still fail it. Then a
    // copy under base_/engine is used, and start() launches whatever exe_ names at the end.
    if (!userCan(uid_, gid_, exe_, X_OK)) {
        std::string local = "engine/" + fs::path(exe_).filename().string();
        if (!copyFile(exe_, local, true)) {
            *why = "the server user cannot run " + exe_ + " and it cannot be copied";
            return false;
        }
        exe_ = base_ + "/" + local;
    }
    // The empty file is only a means: addFile gives everything laid out so far to the server user,
    // so steps that create files belong above it.
    if (!addFile("home/.keep", "")) {
        *why = "cannot hand " + base_ + " to the server user";
        return false;
    }
    // Tested after the change of ownership, so a failure here points to a parent folder, for
    // instance a TMPDIR that the server user cannot enter.
    if (!userCan(uid_, gid_, base_ + "/sorvex/" + engine_.libName, R_OK)) {
        *why = "the server user cannot reach " + base_ + " (a folder above it is closed to him)";
        return false;
    }
    return true;
}

bool Server::start(const std::vector<std::string> &args, std::string *why)
{
    std::vector<std::string> argv;
    std::map<std::string, std::string> env = {{"HOME", home_}, {"TERM", "dumb"}};
    std::string cwd = cwd_;
    if (engine_.wine) {
        /* a real console for the Windows program: a pseudo-terminal;
         * console lines go by rcon, through cfg files run with exec */
        env["WINEPREFIX"] = home_ + "/wine";
        env["WINEARCH"] = "win32";
        env["WINEDEBUG"] = "-all";
        env["WINEDLLOVERRIDES"] = "winemenubuilder.exe=d;mscoree=;mshtml=";
        env["PTY_WAIT"] = "120";
        argv = {"python3", q2dir() + "/tools/ptyrun.py", "-", "wine", exe_};
        argv.insert(argv.end(), {"+set", "rcon_password", "sxrcon", "+set", "logfile", "2"});
        wineExecDir_ = base_ + "/sorvex/x";
        if (!addFile("sorvex/x/.keep", "")) {
            *why = "cannot make " + wineExecDir_;
            return false;
        }
    } else {
        argv = wrapper_;
        argv.push_back(exe_);
    }
    bool twoTrees = form_ == StartForm::Libdir || form_ == StartForm::LibdirSplit;
    bool yamagiOnly = form_ == StartForm::Datadir || form_ == StartForm::BasedirCvar;
    // Each engine family rejects the forms of the other: q2pro refuses Datadir and BasedirCvar,
    // the rest refuse Libdir and LibdirSplit. Plain passes for both.
    if (engine_.q2pro ? yamagiOnly : twoTrees) {
        *why = "that start form is not one of " + engine_.name + "'s";
        return false;
    }
    if (form_ == StartForm::Datadir)
        argv.insert(argv.end(), {"-datadir", data_});
    else if (form_ == StartForm::BasedirCvar)
        argv.insert(argv.end(), {"+set", "basedir", data_});
    if (engine_.q2pro)
        argv.insert(argv.end(), {"+set", "basedir", data_, "+set", "libdir", base_, "+set", "net_port",
                                 std::to_string(port_), "+set", "net_ip", "127.0.0.1"});
    else
        argv.insert(argv.end(), {"+set", "port", std::to_string(port_), "+set", "ip", "127.0.0.1"});
    argv.insert(argv.end(), {"+set", "dedicated", "1", "+set", "game", "sorvex"});
    argv.insert(argv.end(), args.begin(), args.end());
    argv.insert(argv.end(), {"+map", "sxtest"});
    if (!process_.start(argv, cwd, env, uid_, gid_, !engine_.wine)) {
        *why = "cannot start " + exe_;
        return false;
    }
    double limit = engine_.wine ? 90 : 20;
    const std::string missing = "[Cc]ouldn't exec bots/launcher";
    // Waits for the good line or the bad one, so a missing launcher config is reported at once
    // instead of after the full 20 seconds, or 90 under Wine. The count below tells which of the
    // two it was.
    if (!waitFor("Sorvex launcher\\.cfg executed|" + missing, limit)) {
        *why = "the server did not come up (" + process_.status() + ")";
        return false;
    }
    if (count(missing) > 0) {
        *why = "the engine found no bots/launcher.cfg in its data tree " + data_;
        return false;
    }
    return true;
}

std::string Server::console()
{
    if (engine_.wine) {
        /* the engine's own log: Documents/YamagiQ2/<game>/qconsole.log,
         * where Wine's Documents is the home folder when it has no other */
        for (const std::string &dir : {home_, home_ + "/wine/drive_c/users/q2/Documents"}) {
            // The log appears some time after the start. Until one of the two places has it, the
            // process output stands in; once found, the path is remembered.
            if (wineLog_.empty() && exists(dir + "/YamagiQ2/sorvex/qconsole.log"))
                wineLog_ = dir + "/YamagiQ2/sorvex/qconsole.log";
        }
        return wineLog_.empty() ? process_.output() : readFile(wineLog_);
    }
    return process_.output();
}

// Returns without waiting for an effect. Callers that need the answer take a mark first and then
// use waitFor, as command() does.
void Server::send(const std::string &line)
{
    if (!engine_.wine) {
        process_.write(line + "\n");
        return;
    }
    /* a cfg file run by "exec" goes through the command buffer as a typed line would */
    std::string name = "sxc" + std::to_string(wineSeq_++) + ".cfg";
    addFile("sorvex/x/" + name, line + "\n");
    // Four 0xff bytes mark a packet outside any client connection, which is how remote console
    // commands arrive. The password must equal the rcon_password that start() sets.
    std::string packet = "\xff\xff\xff\xffrcon sxrcon exec x/" + name + "\n";
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0)
        return;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port_));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sendto(s, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
    close(s);
}

// Looks only at console text from offset from onward, so earlier matches do not count. It gives up
// early when the server has ended, since no more output will satisfy the pattern.
bool Server::waitFor(const std::string &regex, double seconds, size_t from)
{
    double end = now() + seconds;
    for (;;) {
        std::string text = console();
        if (from < text.size() && countLines(text.substr(from), regex) > 0)
            return true;
        // Reads the console once more, because the line may have arrived between the first look
        // and this check. The std::min keeps substr from throwing when the text is shorter than
        // from.
        if (!running() || now() >= end)
            return countLines(console().substr(std::min(from, console().size())), regex) > 0;
        sleepFor(0.05);
    }
}

bool Server::command(const std::string &line, const std::string &regex, double seconds)
{
    // The mark must be taken before sending; otherwise a quick answer could land in front of it
    // and be missed.
    size_t m = mark();
    send(line);
    return waitFor(regex, seconds, m);
}

int Server::count(const std::string &regex, size_t from)
{
    std::string text = console();
    return from < text.size() ? countLines(text.substr(from), regex) : 0;
}

bool Server::running()
{
    return process_.running();
}

// Each call echoes a new token, so an answer to an earlier call cannot pass for this one. The
// second running() catches a server that answered and then died.
bool Server::alive(double seconds)
{
    static int serial;
    std::string token = "sx-alive-" + std::to_string(++serial);
    return running() && command("echo " + token, "^" + token, seconds) && running();
}

// Sends the bare name and parses the reply: "port" is "27910" gives 27910. A question mark means
// no such reply within 5 seconds, which keeps it distinct from a variable whose value is empty.
// The name goes into the regex unescaped.
std::string Server::cvar(const std::string &name)
{
    size_t m = mark();
    send(name);
    std::string re = "\"" + name + "\" is \"([^\"]*)\"";
    if (!waitFor(re, 5, m))
        return "?";
    std::smatch match;
    std::string text = consoleFrom(m);
    if (std::regex_search(text, match, std::regex(re)))
        return match[1];
    return "?";
}

// The status is read after a possible kill, so a server that ignored the command reports "killed
// by signal 9" along with a false result.
bool Server::quit(double seconds, std::string *status)
{
    send("quit");
    bool ended = process_.wait(seconds);
    if (!ended)
        process_.kill();
    *status = process_.status();
    return ended;
}

/* ---- clients ---- */

Client::Client(int port, const std::string &name) : port_(port), name_(name) {}

Client::~Client()
{
    process_.kill();
    if (!dir_.empty()) {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
}

// The script goes into a file, one line per entry, and the client runs with no stdin pipe and
// under the user of the tests. The extra options follow the harness's own.
bool Client::start(const std::vector<std::string> &script, const std::vector<std::string> &options, double duration)
{
    dir_ = tempDir("client");
    if (dir_.empty())
        return false;
    std::string text;
    for (const auto &line : script)
        text += line + "\n";
    if (!writeFile(dir_ + "/script.txt", text))
        return false;
    std::vector<std::string> argv = {"python3",
                                     std::string(SORVEX_SOURCE_DIR) + "/tests/real/signon_client.py",
                                     q2dir() + "/tools/q2client.py",
                                     "--port",
                                     std::to_string(port_),
                                     "--userinfo",
                                     "\\name\\" + name_ + "\\skin\\male/grunt\\hand\\2",
                                     "--script",
                                     dir_ + "/script.txt",
                                     "--log",
                                     dir_ + "/log.txt",
                                     "--duration",
                                     std::to_string(duration)};
    argv.insert(argv.end(), options.begin(), options.end());
    return process_.start(argv, dir_, {}, -1, -1, false);
}

// Joins the client's log file with its stdout and stderr, so waitLog and count see both, and a
// message written to both counts twice.
std::string Client::log() const
{
    return dir_.empty() ? "" : readFile(dir_ + "/log.txt") + process_.output();
}

bool Client::waitLog(const std::string &regex, double seconds)
{
    double end = now() + seconds;
    for (;;) {
        if (countLines(log(), regex) > 0)
            return true;
        // As in Server::waitFor, one last look covers lines written just before the client ended
        // or the time ran out.
        if (!process_.running() || now() >= end)
            return countLines(log(), regex) > 0;
        sleepFor(0.05);
    }
}

int Client::count(const std::string &regex) const
{
    return countLines(log(), regex);
}

/* ---- ports ---- */

int loopbackPort(int wanted)
{
    const char *env = getenv("SORVEX_REAL_PORT");
    int base = env && atoi(env) > 0 ? atoi(env) : 27910;
    /* another run of the tier on this machine holds the port: the next block */
    for (int tries = 0; tries < 8; tries++) {
        int port = base + wanted + 100 * tries;
        int s = socket(AF_INET, SOCK_DGRAM, 0);
        if (s < 0)
            return base + wanted;
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(uint16_t(port));
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool free = bind(s, reinterpret_cast<sockaddr *>(&at), sizeof at) == 0;
        close(s);
        if (free)
            return port;
    }
    return base + wanted;
}

/* ---- qstat ---- */

std::string quakestat(int port)
{
    Process p;
    if (!p.start({"quakestat", "-q2s", "127.0.0.1:" + std::to_string(port), "-R", "-P"}, "", {}, -1, -1, false))
        return "";
    if (!p.wait(10))
        p.kill();
    return p.output();
}

// Finds key=value in a comma-separated list: from "game=sorvex,port=27910" the key port gives
// 27910. The key must follow the start, white space or a comma, so port does not match inside
// net_port=. An absent key and an empty value both return an empty string.
std::string serverRule(const std::string &out, const std::string &key)
{
    std::smatch m;
    if (std::regex_search(out, m, std::regex("(^|[\\s,])" + key + "=([^,\\n]*)")))
        return m[2];
    return "";
}

}  // namespace real
