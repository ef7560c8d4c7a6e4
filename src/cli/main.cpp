// Entry point: the arguments, the input file, the conversion into the output file.
#include <cctype>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "cli/batch.h"
#include "cli/files.h"
#include "cli/help.h"
#include "cli/paths.h"
#include "cli/terminal.h"
#include "cli/walk.h"
#include "diag/diag.h"

namespace mmlscribe {

namespace {

// The arguments: the settings of the switches and the one input file name,
// or with /B every name given.
struct arguments {
    settings run;
    filename input;
    bool hasinput = false;
    bool batch = false;
    std::vector<filename> names;
    filename outfolder; // /D
};

[[noreturn]] void badswitch(std::string_view argument) { fail(join(msg::badswitch, argument)); }

// An argument that begins with a slash is a switch, unless it is an absolute
// path that names an existing file of any kind (a folder, a pipe or a device
// too): then it is the input. Slashes alone name the root folder, never an
// input: they stay the switch without a letter.
bool isswitch(const argument &arg) {
    if (arg.text[0] != '/') return false;
    return arg.text.find_first_not_of('/') == std::string::npos || kindof(arg.name) == filekind::none;
}

// The letter of a switch argument, upper case.
char switchletter(const argument &arg) {
    return arg.text.size() < 2 ? '\0'
                               : static_cast<char>(std::toupper(static_cast<unsigned char>(arg.text[1])));
}

void applyargument(arguments &args, const argument &arg) {
    if (isswitch(arg)) {
        std::string diagnostic;
        if (!applyswitch(args.run, arg.text, diagnostic)) fail(diagnostic);
        // /D is the command line's own (as /B is): where the text goes.
        if (switchletter(arg) == 'D') args.outfolder = arg.name.substr(2);
        return;
    }
    if (args.batch) {
        args.names.push_back(arg.name);
        return;
    }
    if (args.hasinput) badswitch(arg.text);
    args.input = arg.name;
    args.hasinput = true;
}

void writeerror(std::string_view message) { writediagnostic(message); }

// The usage text or the version on standard output; a failed write is the
// output's write failure.
int writeinfo(inforequest request) {
    const std::string_view text = request == inforequest::help ? usagetext() : versiontext();
    const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    if (std::fflush(stdout) != 0 || !written || std::ferror(stdout)) fail(msg::outputwrite);
    return 0;
}

int runcommand(const std::vector<argument> &argv) {
    if (argv.size() < 2) fail(msg::noinput);
    if (argv.size() == 2) {
        const inforequest request = inforequestof(argv[1]);
        if (request != inforequest::none) return writeinfo(request);
    }
    arguments args;
    // /B anywhere makes every name an input, those before it too.
    for (std::size_t i = 1; i < argv.size(); ++i)
        if (isswitch(argv[i]) && switchletter(argv[i]) == 'B') args.batch = true;
    for (std::size_t i = 1; i < argv.size(); ++i)
        applyargument(args, argv[i]);
    if (args.batch) {
        if (args.names.empty()) fail(msg::noinput);
        return runbatch({args.run, std::move(args.names), std::move(args.outfolder)});
    }
    if (!args.hasinput) fail(msg::noinput);

    const fileimage image = readinputfile(args.input);
    outcome result;
    {
        // The input name exactly as given, in the same characters, with
        // ".mml". The sink goes before the diagnostics are written, and with
        // it the new file of a failed run.
        // With /D, the same name in that folder.
        const filename name =
            args.outfolder.empty()
                ? mmlname(args.input)
                : outputnameof(args.input, std::filesystem::path(args.input).filename().native(),
                               args.outfolder);
        placedoutput out(name, !args.outfolder.empty(), args.input);
        result = convert(image.first, image.count, args.run, out);
    }
    if (!result.diagnostics.empty()) writeerror(result.diagnostics);
    return result.status;
}

} // namespace

} // namespace mmlscribe

// Windows gives the arguments whole only to the wide entry point; the narrow
// one would have them in the ANSI code page, which lacks most characters.
#ifdef _WIN32
int wmain(int argc, wchar_t **argv) {
#else
int main(int argc, char **argv) {
#endif
#ifdef SIGPIPE
    // An output pipe whose reader has gone is a failed write, with its
    // diagnostic and status 1, not the end of the process.
    std::signal(SIGPIPE, SIG_IGN);
#endif
#if defined(__GLIBC__)
    // glibc raises the size from which it maps a block on its own to that of
    // the largest such block freed, and lets the arena of each thread keep
    // twice that much free before it gives memory back. A conversion on
    // threads frees blocks of megabytes, so every helper's arena would then
    // hold megabytes it no longer uses: a third of the peak of a file of a
    // few long tracks. A fixed threshold keeps every larger block mapped and
    // given back on its own. Measured: at 512 KiB the peak is within a tenth
    // of that on one thread and the time the same; at 128 KiB the peak is a
    // little lower but mapping costs a twentieth more time.
    mallopt(M_MMAP_THRESHOLD, 512 * 1024);
#endif
    try {
        mmlscribe::setupdiagnostics();
        return mmlscribe::runcommand(mmlscribe::commandarguments(argc, argv));
    } catch (const mmlscribe::failure &failure) {
        mmlscribe::writeerror(failure.message);
    } catch (const std::bad_alloc &) {
        // Out of memory outside the constructors that name themselves, such
        // as while taking the arguments or forming the output path: the
        // allocation message naming main.
        mmlscribe::writeerror(mmlscribe::msg::nomemmain);
    }
    return 1;
}
