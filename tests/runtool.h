// Runs the built program in a fresh temporary folder, as a user would.
#pragma once

#include <string>
#include <vector>

namespace mmlscribe::testing {

struct runresult {
    int status = -1;    // exit status of the program
    std::string err;    // everything it wrote to standard error, line ends as normalizenewlines leaves them
    std::string out;    // everything it wrote to standard output
    std::string folder; // where it ran; files it wrote stay there
    std::string rawerr; // standard error exactly as written (CR LF line ends from a Windows build)
};

// A new empty folder under the system's temporary folder.
std::string newtempfolder();

// Writes bytes to folder/name.
void writefile(const std::string &folder, const std::string &name, const std::vector<unsigned char> &data);

// The contents of folder/name; found is false when there is no such file.
std::string readfile(const std::string &path, bool *found = nullptr);

// Runs the program with the arguments (no shell is involved) inside folder.
// The program is the build's own, or MMLSCRIBE_EXE from the environment, run
// through MMLSCRIBE_RUNNER (such as wine) when that is set.
runresult runtool(const std::string &folder, const std::vector<std::string> &args);

// Runs this build's own program, never MMLSCRIBE_EXE nor a runner: the
// reference that a Windows build under test is compared with.
runresult runnative(const std::string &folder, const std::vector<std::string> &args);

// Runs any program (searched on PATH) with the arguments inside folder, with
// no shell: the clients of the output that some tests drive.
runresult runcommand(const std::string &folder, const std::vector<std::string> &argv);

// Runs the program as runtool does, but with standard error on a new
// pseudo-terminal (1000 columns wide) and the variables of environment set
// (name=value) for it alone. err holds what the terminal received, with
// carriage returns and the escape sequences of a terminal (Wine's console
// draws with them) taken out.
runresult runtoolonterminal(const std::string &folder, const std::vector<std::string> &args,
                            const std::vector<std::string> &environment);

// Output files and diagnostics use the platform's line ends (the C runtime
// writes both in text mode); this turns CR LF back into LF when the program
// under test is a Windows build. runtool already applies it to err.
std::string normalizenewlines(const std::string &text);
bool windowsbuild();

} // namespace mmlscribe::testing
