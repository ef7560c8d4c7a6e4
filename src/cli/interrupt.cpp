#include "cli/interrupt.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <pthread.h>
#include <signal.h>
#endif

namespace mmlscribe {

namespace {

std::mutex &filelock() {
    static std::mutex lock;
    return lock;
}

// The names held, under filelock.
std::vector<const filename *> &heldnames() {
    static std::vector<const filename *> names;
    return names;
}

std::atomic<bool> batchmode{false};
std::atomic<int> interrupts{0};
std::atomic<bool> swept{false};

void removeall() {
    for (const filename *name : heldnames())
        removefile(*name);
    heldnames().clear();
    swept = true;
}

// The second interrupt: nothing left behind, then the end. The lock is
// tried, not waited for, so that a stop already under way (which holds it
// to the end) is not blocked.
[[noreturn]] void endnow() {
    for (;;) {
        if (swept) std::_Exit(1);
        std::unique_lock<std::mutex> lock(filelock(), std::try_to_lock);
        if (lock.owns_lock()) {
            removeall();
            std::_Exit(1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

#ifdef _WIN32
// Runs on a thread of its own, which the system starts for each event.
BOOL WINAPI consoleevent(DWORD event) {
    if (batchmode && (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) && interrupts.fetch_add(1) == 0)
        return TRUE; // the run stops by itself
    // A second interrupt, a closed window, a logoff or a single run: the
    // files go now, for the process ends when this returns.
    endnow();
}
#else
constexpr int endingsignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void waitforsignals(sigset_t set) {
    for (;;) {
        int signal = 0;
        if (sigwait(&set, &signal) != 0) continue;
        if (interrupts.fetch_add(1) > 0) endnow();
    }
}
#endif

} // namespace

std::unique_lock<std::mutex> lockfiles() { return std::unique_lock<std::mutex>(filelock()); }

bool holdonsignal(const filename *name) {
    if (interrupts > 0) return false;
#ifdef _WIN32
    static const bool handled = SetConsoleCtrlHandler(consoleevent, TRUE) != 0;
    (void)handled;
#else
    if (!batchmode) {
        removeonsignal(name);
        return true;
    }
#endif
    heldnames().push_back(name);
    return true;
}

void droponsignal(const filename *name) {
#ifndef _WIN32
    if (!batchmode) {
        removeonsignal(nullptr);
        return;
    }
#endif
    std::vector<const filename *> &names = heldnames();
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] != name) continue;
        names[i] = names.back();
        names.pop_back();
        return;
    }
}

void catchinterrupts() {
    batchmode = true;
#ifdef _WIN32
    SetConsoleCtrlHandler(consoleevent, TRUE);
#else
    sigset_t set;
    sigemptyset(&set);
    for (int signal : endingsignals) {
        // A signal that the caller chose to ignore stays ignored.
        struct sigaction now {};
        if (sigaction(signal, nullptr, &now) == 0 && now.sa_handler == SIG_IGN) continue;
        sigaddset(&set, signal);
    }
    // A write past the file size limit (ulimit -f) fails with EFBIG: that
    // file fails, its temporary file goes, and the others go on.
    std::signal(SIGXFSZ, SIG_IGN);
    // Blocked here, so in every thread started from now on; taken by the
    // waiting thread alone.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread(waitforsignals, set).detach();
#endif
}

bool interruptrequested() { return interrupts > 0; }

void removeheldfiles() { removeall(); }

} // namespace mmlscribe
