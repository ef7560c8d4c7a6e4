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
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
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
// The one pool of threads of the library: the reader, /V and the layouts
// run their work on it. It starts its helpers once, threads - 1 of them
// (the calling thread is the last), or fewer when no more can be had, and
// hands them rounds of work until it is destroyed. Work shares itself out
// (each call takes parts until none is left), so fewer threads still do all
// of it.
class workerpool {
  public:
    explicit workerpool(std::size_t threads);
    ~workerpool();
    workerpool(const workerpool &) = delete;
    workerpool &operator=(const workerpool &) = delete;

    std::size_t helpers() const { return threads.size(); }

    // Runs work on every helper and on the calling thread, and returns when
    // all are done. What a thread throws is thrown again here, once all are
    // done: the calling thread's first, then the helpers' in order.
    void run(const std::function<void()> &work);

    // Hands work to every helper (there must be one) and returns at once,
    // so that the calling thread does other work meanwhile; work stays
    // the caller's until wait() returns.
    void start(const std::function<void()> &work);
    // Waits for the helpers' round; throws again the first thing one threw.
    void wait();

  private:
    void serve(std::size_t index);

    std::mutex lock;
    std::condition_variable started; // a new round, or the end
    std::condition_variable done;    // a helper is done with its round
    const std::function<void()> *job = nullptr;
    std::size_t round = 0; // rounds handed out so far
    std::size_t busy = 0;  // helpers not done with the round
    bool over = false;
    std::vector<std::exception_ptr> thrown; // per helper, in its last round
    std::vector<std::thread> threads;
};
#endif

} // namespace mmlscribe
