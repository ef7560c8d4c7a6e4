#include "cli/paths.h"

#include <exception>
#include <new>
#include <string_view>
#include <system_error>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace mmlscribe {

namespace {

enum class filekind { regular, directory };

bool iskind(const filename &name, filekind kind) {
    try {
        const std::filesystem::path path(name);
        std::error_code error;
        return kind == filekind::regular ? std::filesystem::is_regular_file(path, error)
                                         : std::filesystem::is_directory(path, error);
    } catch (const std::bad_alloc &) {
        throw;
    } catch (const std::exception &) {
        return false;
    }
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

bool isregularfile(const filename &name) { return iskind(name, filekind::regular); }

bool isdirectory(const filename &name) { return iskind(name, filekind::directory); }

} // namespace mmlscribe
