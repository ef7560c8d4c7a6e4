#include "model/processors.h"

#include <charconv>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>

#if defined(__linux__) && !defined(__EMSCRIPTEN__)
#define MMLSCRIBE_LINUX_PROCESSORS 1
#include <sched.h>

#include <vector>
#elif defined(_WIN32)
#include <windows.h>
#endif

namespace mmlscribe {

namespace {

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

std::optional<std::int64_t> integer(std::string_view text) {
    text = trimmed(text);
    std::int64_t value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

unsigned hardwarethreads() {
    const unsigned machine = std::thread::hardware_concurrency();
    return machine > 0 ? machine : 1;
}

#if MMLSCRIBE_LINUX_PROCESSORS
// The first line of a small file, or nothing.
std::optional<std::string> firstline(const std::string &path) {
    std::ifstream file(path);
    std::string line;
    if (!file || !std::getline(file, line)) return std::nullopt;
    return line;
}

// The processors of the affinity mask, however many the machine has.
unsigned affinityprocessors() {
    for (std::size_t count = 1024; count <= (std::size_t{1} << 20); count *= 4) {
        cpu_set_t *set = CPU_ALLOC(count);
        if (set == nullptr) break;
        const std::size_t size = CPU_ALLOC_SIZE(count);
        CPU_ZERO_S(size, set);
        if (sched_getaffinity(0, size, set) == 0) {
            const int usable = CPU_COUNT_S(size, set);
            CPU_FREE(set);
            return usable > 0 ? static_cast<unsigned>(usable) : 1;
        }
        CPU_FREE(set);
        // EINVAL: the kernel's mask is larger than this one; try a larger one.
    }
    return hardwarethreads();
}

// The cgroup folders of this process, from its own up to the root, under
// mount (the v2 hierarchy, or the v1 one of the cpu controller).
std::vector<std::string> cgroupfolders(const std::string &mount, std::string path) {
    std::vector<std::string> folders;
    while (true) {
        folders.push_back(mount + path);
        if (path.empty() || path == "/") break;
        const std::size_t slash = path.rfind('/');
        path = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
    }
    return folders;
}

// The smallest CPU quota set on this process's cgroup or any above it.
std::optional<unsigned> cgroupprocessors() {
    std::ifstream cgroups("/proc/self/cgroup");
    std::optional<unsigned> least;
    const auto keep = [&least](std::optional<unsigned> limit) {
        if (limit && (!least || *limit < *least)) least = limit;
    };
    std::string line;
    while (std::getline(cgroups, line)) {
        // hierarchy-id:controllers:path
        const std::size_t first = line.find(':');
        const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        if (line.compare(0, first, "0") == 0 && controllers.empty()) {
            for (const std::string &folder : cgroupfolders("/sys/fs/cgroup", path))
                if (const auto cpumax = firstline(folder + "/cpu.max")) keep(cpumaxprocessors(*cpumax));
            continue;
        }
        bool cpu = false;
        for (std::size_t at = 0; at <= controllers.size();) {
            std::size_t comma = controllers.find(',', at);
            if (comma == std::string::npos) comma = controllers.size();
            cpu = cpu || controllers.compare(at, comma - at, "cpu") == 0;
            at = comma + 1;
        }
        if (!cpu) continue;
        for (const char *mount : {"/sys/fs/cgroup/cpu,cpuacct", "/sys/fs/cgroup/cpu"})
            for (const std::string &folder : cgroupfolders(mount, path)) {
                const auto quota = firstline(folder + "/cpu.cfs_quota_us");
                const auto period = firstline(folder + "/cpu.cfs_period_us");
                if (quota && period) keep(quotaprocessors(*quota, *period));
            }
    }
    return least;
}
#endif

} // namespace

std::optional<unsigned> quotaprocessors(std::string_view quota, std::string_view period) {
    const auto microseconds = integer(quota);
    const auto every = integer(period);
    if (!microseconds || !every || *microseconds <= 0 || *every <= 0) return std::nullopt;
    const std::int64_t count = (*microseconds + *every - 1) / *every;
    return static_cast<unsigned>(count < 1 ? 1 : count > 65536 ? 65536 : count);
}

std::optional<unsigned> cpumaxprocessors(std::string_view cpumax) {
    cpumax = trimmed(cpumax);
    const std::size_t blank = cpumax.find(' ');
    if (blank == std::string_view::npos) return std::nullopt;
    const std::string_view quota = cpumax.substr(0, blank);
    if (quota == "max") return std::nullopt;
    return quotaprocessors(quota, cpumax.substr(blank + 1));
}

unsigned usableprocessors() {
#if MMLSCRIBE_LINUX_PROCESSORS
    // The quota is the machine's setting for the process, read once; the
    // affinity may change while it runs (taskset -p), so it is asked each time.
    static const std::optional<unsigned> quota = []() -> std::optional<unsigned> {
        try {
            return cgroupprocessors();
        } catch (...) {
            return std::nullopt; // a cgroup that cannot be read sets no limit
        }
    }();
    const unsigned usable = affinityprocessors();
    return quota && *quota < usable ? *quota : usable;
#elif defined(_WIN32)
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) == 0 || process == 0)
        return hardwarethreads();
    unsigned usable = 0;
    for (; process != 0; process &= process - 1)
        ++usable;
    return usable;
#else
    return hardwarethreads();
#endif
}

} // namespace mmlscribe
