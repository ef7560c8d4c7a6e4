// A library preloaded into the program by the thread tests: it counts the
// threads the program starts and writes the count, at exit, into the file
// that MMLSCRIBE_THREAD_COUNT names. Nothing here may include pthread.h,
// whose declaration of pthread_create this definition would contradict.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace {
int started = 0;
using createfunction = int (*)(void *, const void *, void *(*)(void *), void *);
} // namespace

extern "C" int pthread_create(void *thread, const void *attributes, void *(*start)(void *), void *argument) {
    static const auto next = reinterpret_cast<createfunction>(dlsym(RTLD_NEXT, "pthread_create"));
    __atomic_fetch_add(&started, 1, __ATOMIC_RELAXED);
    return next(thread, attributes, start, argument);
}

__attribute__((destructor)) static void writecount() {
    const char *path = std::getenv("MMLSCRIBE_THREAD_COUNT");
    if (path == nullptr) return;
    if (std::FILE *file = std::fopen(path, "w")) {
        std::fprintf(file, "%d\n", __atomic_load_n(&started, __ATOMIC_RELAXED));
        std::fclose(file);
    }
}
