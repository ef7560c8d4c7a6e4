/*
 * Turns a requested thread count into a plan, and runs rounds of work on helper threads beside the
 * caller. start() publishes the job, the busy count and a new round number under one lock; each
 * helper runs the job once and counts itself out, and wait() returns at zero. A round must be
 * waited for before the next starts, since both would share the same job, count and exception
 * slots.
 */
#include "model/threads.h"

#include "model/processors.h"

#if MMLSCRIBE_THREADS
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>
#endif

namespace mmlscribe {

threadplan threadplanof(std::int32_t asked) {
    threadplan plan;
#if MMLSCRIBE_THREADS
    if (asked > 0) {
        plan.threads = static_cast<std::size_t>(asked);
    } else {
        plan.threads = usableprocessors();
    }
#else
    (void)asked;
#endif
    return plan;
}

#if MMLSCRIBE_THREADS
workerpool::workerpool(std::size_t count) {
    const std::size_t wanted = count > 1 ? count - 1 : 0;
    // Sized before any helper starts, so the slots never move while helpers write to them.
    thrown.resize(wanted);
    threads.reserve(wanted);
    for (std::size_t i = 0; i < wanted; ++i) {
        try {
            threads.emplace_back([this, i] { serve(i); });
        } catch (...) {
            break; // no more threads to be had: fewer helpers, or none
        }
    }
}

workerpool::~workerpool() {
    {
        std::lock_guard<std::mutex> hold(lock);
        over = true;
    }
    started.notify_all();
    for (std::thread &thread : threads)
        thread.join();
}

void workerpool::serve(std::size_t index) {
    std::size_t seen = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> hold(lock);
            // The round number, unlike the notification, cannot be missed by a helper that gets
            // here late.
            started.wait(hold, [&] { return over || round != seen; });
            if (over) return;
            seen = round;
        }
        try {
            (*job)();
        } catch (...) {
            // Needs no lock: each helper has its own slot, and wait() reads it only after the
            // locked countdown below.
            thrown[index] = std::current_exception();
        }
        std::lock_guard<std::mutex> hold(lock);
        if (--busy == 0) done.notify_all();
    }
}

void workerpool::start(const std::function<void()> &work) {
    {
        std::lock_guard<std::mutex> hold(lock);
        job = &work;
        busy = threads.size();
        ++round;
    }
    started.notify_all();
}

void workerpool::wait() {
    {
        std::unique_lock<std::mutex> hold(lock);
        done.wait(hold, [&] { return busy == 0; });
    }
    for (std::exception_ptr &e : thrown) {
        if (!e) continue;
        const std::exception_ptr first = e;
        // Emptied so that a later round does not throw them again.
        for (std::exception_ptr &rest : thrown)
            rest = nullptr;
        std::rethrow_exception(first);
    }
}

void workerpool::run(const std::function<void()> &work) {
    if (!threads.empty()) start(work);
    std::exception_ptr mine;
    try {
        work();
    } catch (...) {
        mine = std::current_exception();
    }
    // Even if the caller's share threw, the helpers may still be using work, so they are waited
    // for first.
    if (!threads.empty()) {
        try {
            wait();
        } catch (...) {
            if (!mine) throw;
        }
    }
    if (mine) std::rethrow_exception(mine);
}
#endif

} // namespace mmlscribe
