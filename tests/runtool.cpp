/*
 * Starts the program under test, or another command, as a child process inside a given folder,
 * waits for it to end, and gathers its exit status and output in a runresult. Standard output goes
 * to a file in that folder and is read back once the child is gone. Standard error takes either a
 * second such file or a pseudo-terminal, which must be read while the child still runs. The
 * working directory of the whole process moves to the folder around each spawn, so launches must
 * not overlap within one process.
 */
#include "runtool.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>

extern char **environ;

namespace mmlscribe::testing {

std::string newtempfolder() {
    const char *base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/mmlscribe-test-XXXXXX";
    // mkdtemp overwrites the six X in place, so the string passed in becomes the name of the new
    // folder.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

void writefile(const std::string &folder, const std::string &name, const std::vector<unsigned char> &data) {
    std::ofstream f(folder + "/" + name, std::ios::binary);
    f.write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
}

std::string readfile(const std::string &path, bool *found) {
    std::ifstream f(path, std::ios::binary);
    // A missing file and an empty one both return an empty string; only found, taken from the open
    // itself, tells them apart.
    if (found) *found = static_cast<bool>(f);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

bool windowsbuild() {
    const char *runner = std::getenv("MMLSCRIBE_RUNNER");
    return runner != nullptr && *runner != '\0';
}

std::string normalizenewlines(const std::string &text) {
    if (!windowsbuild()) return text;
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only a CR directly before LF goes: "a\r\r\n" becomes "a\r\n", and a CR at the very end
        // stays.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out.push_back(text[i]);
    }
    return out;
}

namespace {

// Starts argv[0] (searched on PATH) inside folder and waits for it.
runresult spawnin(const std::string &folder, std::vector<std::string> argv) {
    // These pointers lead into the strings of argv, which must not change or move until the spawn
    // is done.
    std::vector<char *> cargv;
    for (auto &a : argv)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);

    runresult result;
    result.folder = folder;
    std::string errpath = folder + "/.stderr", outpath = folder + "/.stdout";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child opens these paths after the change of directory below, so folder has to be an
    // absolute path.
    posix_spawn_file_actions_addopen(&actions, 1, outpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Run inside the folder: change there around the spawn (tests run one per process).
    char previous[4096];
    if (getcwd(previous, sizeof previous) == nullptr) throw std::runtime_error("getcwd failed");
    if (chdir(folder.c_str()) != 0) throw std::runtime_error("chdir failed");
    pid_t pid;
    int rc = posix_spawnp(&pid, cargv[0], &actions, nullptr, cargv.data(), environ);
    // Going back comes before the check of rc, so that a program that cannot start still leaves
    // the tests in their old directory.
    if (chdir(previous) != 0) throw std::runtime_error("chdir back failed");
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    // An end by signal is reported as the shell does it: signal 9 gives 128 + 9 = 137.
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    result.rawerr = readfile(errpath);
    // Callers get the bytes unchanged here; runtool alone replaces err with the normalized text.
    result.err = result.rawerr;
    result.out = readfile(outpath);
    std::remove(errpath.c_str());
    std::remove(outpath.c_str());
    return result;
}

} // namespace

namespace {

// Terminal output as text: no carriage returns, no escape sequences (ESC [
// parameters and one final letter, or ESC and one character).
std::string terminaltext(std::string_view raw) {
    std::string text;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\r') continue;
        if (raw[i] != '\x1B') {
            text.push_back(raw[i]);
            continue;
        }
        if (i + 1 < raw.size() && raw[i + 1] == '[') {
            // For ESC [ 3 1 m this lands on the 3, the loop stops at the m, and the for loop steps
            // past it. A sequence cut off by the end of the input is dropped.
            i += 2;
            while (i < raw.size() && !((raw[i] >= 'A' && raw[i] <= 'Z') || (raw[i] >= 'a' && raw[i] <= 'z')))
                ++i;
        } else {
            ++i;
        }
    }
    return text;
}

// Reads what the terminal has for now (the master side is non-blocking).
void drain(int master, std::string &into, int waitms) {
    pollfd ready{master, POLLIN, 0};
    while (poll(&ready, 1, waitms) > 0) {
        if (!(ready.revents & POLLIN)) { // the terminal hung up: nothing more to read for now
            // A hang-up makes poll return at once, so without this sleep the caller's wait loop
            // would spin.
            usleep(static_cast<useconds_t>(waitms) * 1000);
            break;
        }
        char chunk[4096];
        const ssize_t got = read(master, chunk, sizeof chunk);
        if (got <= 0) break;
        into.append(chunk, static_cast<std::size_t>(got));
        // Only the first poll waits; after that, just what is already there is taken.
        waitms = 0;
    }
}

} // namespace

runresult runtoolonterminal(const std::string &folder, const std::vector<std::string> &args,
                            const std::vector<std::string> &environment) {
    const char *exe = std::getenv("MMLSCRIBE_EXE");
    std::vector<std::string> argv;
    if (windowsbuild()) argv.push_back(std::getenv("MMLSCRIBE_RUNNER"));
    argv.push_back(exe && *exe ? exe : MMLSCRIBE_EXE);
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char *> cargv;
    for (auto &a : argv)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);

    // The environment with the given variables in place of their old values.
    std::vector<std::string> variables;
    for (char **e = environ; *e != nullptr; ++e) {
        const std::string_view entry(*e);
        bool replaced = false;
        // Names are compared with their "=", so setting TERM=dumb replaces TERM=xterm but leaves
        // TERMCAP=x alone.
        for (const std::string &set : environment)
            replaced = replaced || entry.substr(0, entry.find('=') + 1) == set.substr(0, set.find('=') + 1);
        if (!replaced) variables.emplace_back(entry);
    }
    variables.insert(variables.end(), environment.begin(), environment.end());
    // Pointers are taken only now that variables is complete, as growing it could move the
    // strings.
    std::vector<char *> cenv;
    for (auto &v : variables)
        cenv.push_back(v.data());
    cenv.push_back(nullptr);

    int master = -1, slave = -1;
    winsize size{};
    size.ws_row = 50;
    size.ws_col = 1000;
    if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) throw std::runtime_error("openpty failed");
    termios modes{};
    if (tcgetattr(slave, &modes) == 0) {
        modes.c_oflag &= ~static_cast<tcflag_t>(OPOST); // "\n" arrives as it was written
        tcsetattr(slave, TCSANOW, &modes);
    }
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);

    runresult result;
    result.folder = folder;
    const std::string outpath = folder + "/.stdout";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The copy to descriptor 2 has to come before slave is closed; the child then holds the
    // terminal through standard error alone.
    posix_spawn_file_actions_adddup2(&actions, slave, 2);
    posix_spawn_file_actions_addclose(&actions, master);
    posix_spawn_file_actions_addclose(&actions, slave);
    char previous[4096];
    if (getcwd(previous, sizeof previous) == nullptr) throw std::runtime_error("getcwd failed");
    if (chdir(folder.c_str()) != 0) throw std::runtime_error("chdir failed");
    pid_t pid;
    const int rc = posix_spawnp(&pid, cargv[0], &actions, nullptr, cargv.data(), cenv.data());
    if (chdir(previous) != 0) throw std::runtime_error("chdir back failed");
    posix_spawn_file_actions_destroy(&actions);
    // With this copy closed, the master sees a hang-up once the child's side is closed too.
    close(slave);
    if (rc != 0) {
        close(master);
        throw std::runtime_error("cannot start " + argv[0]);
    }
    std::string raw;
    int wstatus = 0;
    // Reading goes on while the child runs, because a full terminal buffer would block its writes
    // and it would never exit.
    while (waitpid(pid, &wstatus, WNOHANG) == 0)
        drain(master, raw, 20);
    // Picks up what was written between the last read and the exit.
    drain(master, raw, 100);
    close(master);
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    result.rawerr = raw;
    result.err = terminaltext(raw);
    result.out = readfile(outpath);
    std::remove(outpath.c_str());
    return result;
}

runresult runtool(const std::string &folder, const std::vector<std::string> &args) {
    const char *exe = std::getenv("MMLSCRIBE_EXE");
    std::string program = exe && *exe ? exe : MMLSCRIBE_EXE;
    std::vector<std::string> argv;
    if (windowsbuild()) argv.push_back(std::getenv("MMLSCRIBE_RUNNER"));
    argv.push_back(program);
    argv.insert(argv.end(), args.begin(), args.end());
    runresult result = spawnin(folder, argv);
    result.err = normalizenewlines(result.rawerr);
    return result;
}

runresult runcommand(const std::string &folder, const std::vector<std::string> &argv) {
    return spawnin(folder, argv);
}

runresult runnative(const std::string &folder, const std::vector<std::string> &args) {
    // This is the macro fixed at build time; the environment variable of the same name is read
    // only through getenv.
    std::vector<std::string> argv{MMLSCRIBE_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    return spawnin(folder, argv);
}

} // namespace mmlscribe::testing
