#include "cli/walk.h"

#include <exception>
#include <new>
#include <string_view>
#include <system_error>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#endif

namespace mmlscribe {

namespace fs = std::filesystem;

namespace {

filename::value_type lowered(filename::value_type c) {
    return c >= 'A' && c <= 'Z' ? static_cast<filename::value_type>(c - 'A' + 'a') : c;
}

// Whether path lies inside folder (or is it): every part of folder begins it.
bool inside(const fs::path &path, const fs::path &folder) {
    auto at = path.begin();
    for (const fs::path &part : folder) {
        if (part.empty()) continue; // the empty last part of a name that ends in a separator
        if (at == path.end() || *at != part) return false;
        ++at;
    }
    return true;
}

// The folder (or file) through every link, as far as it exists.
fs::path realof(const fs::path &path) {
    std::error_code error;
    fs::path real = fs::weakly_canonical(fs::absolute(path, error), error);
    if (error) return fs::absolute(path, error).lexically_normal();
    return real;
}

filename keyof(const fs::path &path) {
    filename key = path.native();
#ifdef _WIN32
    // Windows names ignore case: one key for every spelling.
    for (wchar_t &c : key)
        c = static_cast<wchar_t>(towlower(c));
#endif
    return key;
}

filename withmml(const fs::path &path) { return mmlname(path.native()); }

bool endswith(const filename &name, std::string_view tail, bool foldcase) {
    if (name.size() < tail.size()) return false;
    for (std::size_t i = 0; i < tail.size(); ++i) {
        const filename::value_type c = name[name.size() - tail.size() + i];
        if ((foldcase ? lowered(c) : c) != static_cast<filename::value_type>(tail[i])) return false;
    }
    return true;
}

// An .mml file, or a temporary file of a conversion (".mmlscribe-*.tmp").
bool isoutputname(const filename &leaf) {
    if (endswith(leaf, ".mml", true)) return true;
    const std::string_view head = ".mmlscribe-";
    if (leaf.size() < head.size() || !endswith(leaf, ".tmp", false)) return false;
    for (std::size_t i = 0; i < head.size(); ++i)
        if (leaf[i] != static_cast<filename::value_type>(head[i])) return false;
    return true;
}

// Starts on the next root: a folder is opened for walking, anything else is
// the step itself.
bool startroot(walker &walk, walkstep &step) {
    const filename &name = walk.roots[walk.nextroot++];
    step = walkstep{};
    step.input = name;
    const fs::path path(name);
    const filekind kind = kindof(name);
    if (kind == filekind::none) {
        step.what = walkstep::kind::unreadable;
        return true;
    }
    if (kind != filekind::directory) {
        // A file named on the command line is taken whatever its name.
        step.what = walkstep::kind::file;
        step.output = outputnameof(name, path.filename().native(), walk.outfolder);
        std::error_code error;
        const std::uintmax_t size = fs::file_size(path, error);
        step.size = error ? 0 : static_cast<std::uint64_t>(size);
        if (walk.keys) {
            const fs::path base =
                walk.outfolder.empty() ? realof(path).parent_path() : realof(walk.outfolder);
            step.key = keyof(withmml(base / path.filename()));
        }
        return true;
    }
    std::error_code error;
    fs::directory_iterator at(path, error);
    if (error) {
        step.what = walkstep::kind::unreadable;
        return true;
    }
    walk.root = path;
    walk.rootreal = realof(path);
    if (walk.keys) walk.keybase = walk.outfolder.empty() ? walk.rootreal : realof(walk.outfolder);
    walk.levels.push_back({std::move(at), fs::path()});
    return false;
}

// What one entry of a folder is; false for a folder entered or nothing to say.
bool takeentry(walker &walk, const fs::directory_entry &entry, walkstep &step) {
    std::error_code error;
    const fs::file_status status = entry.symlink_status(error);
    step = walkstep{};
    step.input = entry.path().native();
    const fs::path relative = walk.levels.back().relative / entry.path().filename();
    // A name gone since the folder was read (such as a temporary file of
    // this run's) is nothing to say.
    if (error && error == std::errc::no_such_file_or_directory) return false;
    if (error) {
        step.what = walkstep::kind::unreadable;
        return true;
    }
    if (fs::is_directory(status)) {
        fs::directory_iterator at(entry.path(), error);
        if (error) {
            step.what = walkstep::kind::unreadable;
            return true;
        }
        walk.levels.push_back({std::move(at), relative});
        return false;
    }
    bool take = ismidiname(entry.path().native());
    if (take && fs::is_symlink(status)) {
        // Only to a file inside the folder walked.
        take = fs::is_regular_file(fs::status(entry.path(), error)) && !error &&
               inside(realof(entry.path()), walk.rootreal);
    } else if (take) {
        take = fs::is_regular_file(status);
    }
    if (!take) {
        // Outputs, and this run's temporary files, are not inputs that were
        // left out: they would count differently from run to run.
        if (isoutputname(entry.path().filename().native())) return false;
        step.what = walkstep::kind::skipped;
        return true;
    }
    step.what = walkstep::kind::file;
    step.output =
        walk.outfolder.empty() ? mmlname(step.input) : outputnameof(step.input, relative, walk.outfolder);
    const std::uintmax_t size = entry.file_size(error);
    step.size = error ? 0 : static_cast<std::uint64_t>(size);
    if (walk.keys) step.key = keyof(withmml(walk.keybase / relative));
    return true;
}

} // namespace

bool ismidiname(const filename &name) {
    const std::size_t dot = name.find_last_of(static_cast<filename::value_type>('.'));
    if (dot == filename::npos) return false;
    filename extension;
    for (std::size_t i = dot + 1; i < name.size(); ++i)
        extension.push_back(lowered(name[i]));
    for (std::string_view known : {"mid", "midi", "smf", "kar"}) {
        if (extension.size() != known.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < known.size(); ++i)
            same = same && extension[i] == static_cast<filename::value_type>(known[i]);
        if (same) return true;
    }
    return false;
}

filename outputnameof(const filename &input, const filename &relative, const filename &outfolder) {
    if (outfolder.empty()) return mmlname(input);
    return withmml(fs::path(outfolder) / fs::path(relative));
}

walker newwalker(std::vector<filename> roots, filename outfolder, bool keys) {
    walker walk;
    walk.roots = std::move(roots);
    walk.outfolder = std::move(outfolder);
    walk.keys = keys;
    return walk;
}

bool walknext(walker &walk, walkstep &step) {
    for (;;) {
        if (walk.levels.empty()) {
            if (walk.nextroot >= walk.roots.size()) return false;
            if (startroot(walk, step)) return true;
            continue;
        }
        walker::level &level = walk.levels.back();
        if (level.at == fs::directory_iterator()) {
            const bool broken = level.broken;
            const fs::path relative = level.relative;
            walk.levels.pop_back();
            if (!broken) continue;
            // The folder could not be read to its end: said once.
            step = walkstep{};
            step.what = walkstep::kind::unreadable;
            step.input = (walk.root / relative).native();
            return true;
        }
        const fs::directory_entry entry = *level.at;
        std::error_code error;
        level.at.increment(error);
        if (error) {
            level.at = fs::directory_iterator();
            level.broken = true;
        }
        if (takeentry(walk, entry, step)) return true;
    }
}

std::string textofname(const filename &name) {
#ifdef _WIN32
    const int size = WideCharToMultiByte(CP_ACP, 0, name.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return std::string();
    std::string text(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, name.c_str(), -1, text.data(), size, nullptr, nullptr);
    text.resize(static_cast<std::size_t>(size) - 1);
    return text;
#else
    return name;
#endif
}

} // namespace mmlscribe
