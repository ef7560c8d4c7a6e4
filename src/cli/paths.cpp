#include "cli/paths.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <system_error>

#ifdef _WIN32
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace mmlscribe {

namespace {

// The process id and the clock: the name of a new file differs from run to
// run, and from one try to the next.
unsigned long processnumber() {
#ifdef _WIN32
    return static_cast<unsigned long>(_getpid());
#else
    return static_cast<unsigned long>(getpid());
#endif
}

filename widened(std::string_view text) {
    filename out;
    for (char c : text)
        out.push_back(static_cast<filename::value_type>(c));
    return out;
}

// Creates name exclusively: an existing file or link of that name fails.
std::FILE *createnew(const filename &name) {
#ifdef _WIN32
    // Shared for deletion, so that an interrupt can remove the file while it
    // is being written (it goes when the process ends).
    HANDLE handle =
        CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        errno = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? EEXIST : EACCES;
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_WRONLY | _O_TEXT);
    if (fd < 0) {
        CloseHandle(handle);
        return nullptr;
    }
    std::FILE *file = _fdopen(fd, "w");
    if (file == nullptr) _close(fd);
#else
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) return nullptr;
    std::FILE *file = fdopen(fd, "w");
    if (file == nullptr) close(fd);
#endif
    return file;
}

#ifdef _WIN32
// wide in the ANSI code page, exactly as the narrow command line gives it
// (with the system's best-fit mapping of characters the page lacks), so that
// the switch rules see the text they always saw.
std::string ansitext(const wchar_t *wide) {
    const DWORD flags = 0;
    int size = WideCharToMultiByte(CP_ACP, flags, wide, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return std::string();
    std::string text(static_cast<std::size_t>(size), '\0');
    size = WideCharToMultiByte(CP_ACP, flags, wide, -1, text.data(), size, nullptr, nullptr);
    text.resize(size > 0 ? static_cast<std::size_t>(size) - 1 : 0); // without the terminating zero
    return text;
}
#endif

} // namespace

#ifdef _WIN32
std::vector<argument> commandarguments(int argc, wchar_t **argv) {
    std::vector<argument> args;
    for (int i = 0; i < argc; ++i)
        args.push_back({ansitext(argv[i]), argv[i]});
    return args;
}
#else
std::vector<argument> commandarguments(int argc, char **argv) {
    std::vector<argument> args;
    args.reserve(static_cast<std::size_t>(argc > 0 ? argc : 0));
    for (int i = 0; i < argc; ++i)
        args.push_back({argv[i], argv[i]});
    return args;
}
#endif

filename mmlname(const filename &name) {
    filename out = name;
    for (char c : std::string_view(".mml"))
        out.push_back(static_cast<filename::value_type>(c));
    return out;
}

std::FILE *openfile(const filename &name, const char *mode) {
#ifdef _WIN32
    std::wstring widemode;
    for (const char *c = mode; *c != '\0'; ++c)
        widemode.push_back(static_cast<wchar_t>(*c));
    return _wfopen(name.c_str(), widemode.c_str());
#else
    return std::fopen(name.c_str(), mode);
#endif
}

filekind kindof(const filename &name) {
    try {
        std::error_code error;
        const std::filesystem::file_status status =
            std::filesystem::status(std::filesystem::path(name), error);
        if (error || !std::filesystem::exists(status)) return filekind::none;
        if (std::filesystem::is_regular_file(status)) return filekind::regular;
        if (std::filesystem::is_directory(status)) return filekind::directory;
        return filekind::other;
    } catch (const std::bad_alloc &) {
        throw;
    } catch (const std::exception &) {
        return filekind::none;
    }
}

filename linkedfile(const filename &name) {
    try {
        std::filesystem::path path(name);
        // As many links as the system itself follows before it gives up.
        for (int hops = 0; hops < 40; ++hops) {
            std::error_code error;
            if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path, error)) || error) break;
            const std::filesystem::path target = std::filesystem::read_symlink(path, error);
            if (error) break;
            path = target.is_absolute() ? target : path.parent_path() / target;
        }
        return path.native();
    } catch (const std::bad_alloc &) {
        throw;
    } catch (const std::exception &) {
        return name;
    }
}

bool samefile(const filename &a, const filename &b) {
#ifdef _WIN32
    // Backup semantics open folders too; no access is asked for beyond the
    // file's attributes.
    auto identify = [](const filename &name, BY_HANDLE_FILE_INFORMATION &info) {
        HANDLE handle = CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (handle == INVALID_HANDLE_VALUE) return false;
        const bool known = GetFileInformationByHandle(handle, &info) != 0;
        CloseHandle(handle);
        return known;
    };
    BY_HANDLE_FILE_INFORMATION first, second;
    return identify(a, first) && identify(b, second) &&
           first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
           first.nFileIndexHigh == second.nFileIndexHigh && first.nFileIndexLow == second.nFileIndexLow;
#else
    struct stat first, second;
    return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
#endif
}

bool canwrite(const filename &name) {
#ifdef _WIN32
    const int fd = _wopen(name.c_str(), _O_WRONLY | _O_BINARY);
    if (fd < 0) return false;
    _close(fd);
#else
    const int fd = open(name.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    close(fd);
#endif
    return true;
}

std::FILE *opennewfile(const filename &beside, filename &made) {
    const std::filesystem::path folder = std::filesystem::path(beside).parent_path();
    const auto clock =
        static_cast<unsigned long>(std::chrono::steady_clock::now().time_since_epoch().count());
    for (unsigned long attempt = 0; attempt < 100; ++attempt) {
        const std::string leaf = ".mmlscribe-" + std::to_string(processnumber()) + "-" +
                                 std::to_string((clock + attempt) % 1000000) + ".tmp";
        made = (folder / std::filesystem::path(widened(leaf))).native();
        if (std::FILE *file = createnew(made)) return file;
        // Only a name already taken is worth another try.
        if (errno != EEXIST) break;
    }
    return nullptr;
}

void copypermissions(const filename &from, std::FILE *to) {
#ifdef _WIN32
    (void)from;
    (void)to;
#else
    struct stat status;
    if (stat(from.c_str(), &status) == 0) (void)fchmod(fileno(to), status.st_mode & 07777);
#endif
}

bool replacefile(const filename &from, const filename &to) {
#ifdef _WIN32
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
#else
    return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

#ifndef _WIN32
namespace {

// The file to remove when a signal ends the process; read by the handler,
// which may only make calls that are safe in a signal handler.
const char *volatile removedonsignal = nullptr;

constexpr int endingsignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// What SIGXFSZ did before the file was set.
void (*filesizeaction)(int) = SIG_DFL;

extern "C" void removeandend(int signal) {
    if (const char *name = removedonsignal) unlink(name);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

} // namespace
#endif

void removeonsignal(const filename *name) {
#ifdef _WIN32
    (void)name;
#else
    const bool wasset = removedonsignal != nullptr;
    removedonsignal = name != nullptr ? name->c_str() : nullptr;
    if (name == nullptr) {
        if (wasset) std::signal(SIGXFSZ, filesizeaction);
        return;
    }
    for (int signal : endingsignals) {
        // A signal that the caller chose to ignore stays ignored.
        if (std::signal(signal, removeandend) == SIG_IGN) std::signal(signal, SIG_IGN);
    }
    // A write past the file size limit (ulimit -f) then fails with EFBIG:
    // the run ends with the write diagnostic and the file is removed.
    void (*before)(int) = std::signal(SIGXFSZ, SIG_IGN);
    if (!wasset) filesizeaction = before;
#endif
}

#ifdef _WIN32
signalsheld::signalsheld() : before{} {}
signalsheld::~signalsheld() = default;
#else
static_assert(sizeof(sigset_t) <= sizeof(signalsheld::before));

signalsheld::signalsheld() : before{} {
    sigset_t held;
    sigemptyset(&held);
    for (int signal : endingsignals)
        sigaddset(&held, signal);
    pthread_sigmask(SIG_BLOCK, &held, reinterpret_cast<sigset_t *>(before));
}

signalsheld::~signalsheld() {
    pthread_sigmask(SIG_SETMASK, reinterpret_cast<const sigset_t *>(before), nullptr);
}
#endif

void removefile(const filename &name) {
#ifdef _WIN32
    (void)_wremove(name.c_str());
#else
    (void)std::remove(name.c_str());
#endif
}

} // namespace mmlscribe
