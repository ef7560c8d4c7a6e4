// How many threads a conversion may spread its work over.
#pragma once

#include <cstddef>
#include <cstdint>

// A build without threads (the WebAssembly module) runs everything on the
// calling thread and starts none.
#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
#define MMLSCRIBE_THREADS 0
#else
#define MMLSCRIBE_THREADS 1
#endif

#if MMLSCRIBE_THREADS
#include <exception>
#include <thread>
#include <vector>
#endif

namespace mmlscribe {

// How a conversion may use threads: up to threads of them (the caller's
// included), for an input of at least smallest bytes; a smaller one stays on
// the calling thread and starts none, unless its layout has much to write
// (smallestwork). Measured: at 1 MiB threads gain nothing or lose a little,
// at 2 MiB a multi-track file takes a fifth less time on them and a
// single-track one the same.
struct threadplan {
    std::size_t threads = 1;
    std::size_t smallest = std::size_t{1} << 21;
    // The one chunk of a single-track file is stored in stretches of this
    // many events, one thread each.
    std::size_t stretch = std::size_t{1} << 16;
    // A smaller input is still written on threads when the layout counts
    // at least this much to write in it, events and lines, in many blocks.
    // Measured: from a quarter of a million on, a file written on threads
    // takes a fifth to two thirds less time; the threshold is higher, so
    // that the memory of the threads stays small beside that of the file.
    std::uint64_t smallestwork = std::uint64_t{1} << 20;
    // The output bytes a window of blocks written on threads aims at; 0:
    // chosen from the size of the file (tests set a few bytes, so that every
    // window is cut short).
    std::size_t windowbytes = 0;
};

// The plan for a run: asked threads (0: every processor the process may use,
// usableprocessors), 1 in a build without threads.
threadplan threadplanof(std::int32_t asked);

// Whether an input of size bytes is read and written on several threads.
inline bool parallel(const threadplan &plan, std::size_t size) {
    return plan.threads > 1 && size >= plan.smallest;
}

#if MMLSCRIBE_THREADS
// Runs work on count threads, the calling one among them, and returns when
// all are done. Work shares itself out (each call takes parts until none is
// left), so fewer threads, when no more can be started, still do all of it.
// What a thread throws is thrown again here, once all are done.
template <typename job> void runonthreads(job &work, std::size_t count) {
    std::vector<std::exception_ptr> thrown(count > 0 ? count : 1);
    std::vector<std::thread> helpers;
    try {
        for (std::size_t i = 1; i < count; ++i)
            helpers.emplace_back([&work, &thrown, i]() {
                try {
                    work();
                } catch (...) {
                    thrown[i] = std::current_exception();
                }
            });
    } catch (...) {
        // No more threads to be had: those started and this one do the work.
    }
    try {
        work();
    } catch (...) {
        thrown[0] = std::current_exception();
    }
    for (std::thread &helper : helpers)
        helper.join();
    for (const std::exception_ptr &e : thrown)
        if (e) std::rethrow_exception(e);
}
#endif

} // namespace mmlscribe
