#include "runtool.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char **environ;

namespace mmlscribe::testing {

std::string newtempfolder() {
    const char *base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/mmlscribe-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

void writefile(const std::string &folder, const std::string &name, const std::vector<unsigned char> &data) {
    std::ofstream f(folder + "/" + name, std::ios::binary);
    f.write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
}

std::string readfile(const std::string &path, bool *found) {
    std::ifstream f(path, std::ios::binary);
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
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out.push_back(text[i]);
    }
    return out;
}

namespace {

// Starts argv[0] (searched on PATH) inside folder and waits for it.
runresult spawnin(const std::string &folder, std::vector<std::string> argv) {
    std::vector<char *> cargv;
    for (auto &a : argv)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);

    runresult result;
    result.folder = folder;
    std::string errpath = folder + "/.stderr", outpath = folder + "/.stdout";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Run inside the folder: change there around the spawn (tests run one per process).
    char previous[4096];
    if (getcwd(previous, sizeof previous) == nullptr) throw std::runtime_error("getcwd failed");
    if (chdir(folder.c_str()) != 0) throw std::runtime_error("chdir failed");
    pid_t pid;
    int rc = posix_spawnp(&pid, cargv[0], &actions, nullptr, cargv.data(), environ);
    if (chdir(previous) != 0) throw std::runtime_error("chdir back failed");
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    result.rawerr = readfile(errpath);
    result.err = result.rawerr;
    result.out = readfile(outpath);
    std::remove(errpath.c_str());
    std::remove(outpath.c_str());
    return result;
}

} // namespace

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
    std::vector<std::string> argv{MMLSCRIBE_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    return spawnin(folder, argv);
}

} // namespace mmlscribe::testing
