#include "cli/batch.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "cli/interrupt.h"
#include "cli/progress.h"
#include "cli/terminal.h"
#include "cli/walk.h"
#include "diag/diag.h"
#include "model/threads.h"

namespace mmlscribe {

namespace {

using clock = std::chrono::steady_clock;

// Files waiting for a worker, the largest first among them. The walk stops
// while this many wait, so that memory stays bounded however many files the
// folders hold; largest first holds within each window of this many files.
constexpr std::size_t waitingmost = 1024;

struct largerfirst {
    bool operator()(const walkstep &a, const walkstep &b) const { return a.size < b.size; }
};

std::int64_t millisecondssince(clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - start).count();
}

struct batchpool {
    batchpool(const batchrequest &asked, threadplan planned) : request(asked), plan(planned) {}
    const batchrequest &request;
    threadplan plan;
    bool terminal = false;
    clock::time_point start = clock::now();

    std::mutex lock; // everything below
    std::condition_variable changed;
    std::vector<walkstep> waiting; // a heap, largest on top
    bool walked = false;
    std::size_t freethreads = 0; // of the plan's, held by no worker
    std::size_t working = 0;     // workers not yet ended
    batchtally tally;

    std::mutex printing;
    std::size_t drawn = 0; // characters of the progress line on the terminal
};

void writeerr(const std::string &text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

// With printing held: the progress line taken off the terminal.
void clearprogress(batchpool &pool) {
    if (pool.drawn == 0) return;
    std::string blank(pool.drawn + 2, ' ');
    blank.front() = '\r';
    blank.back() = '\r';
    writeerr(blank);
    pool.drawn = 0;
}

void drawprogress(batchpool &pool) {
    batchtally tally;
    {
        const std::lock_guard<std::mutex> hold(pool.lock);
        tally = pool.tally;
    }
    const std::string line = progresstext(tally, millisecondssince(pool.start));
    const std::lock_guard<std::mutex> hold(pool.printing);
    std::string text(1, '\r');
    text += line;
    if (line.size() < pool.drawn) text.append(pool.drawn - line.size(), ' ');
    writeerr(text);
    pool.drawn = line.size();
}

#ifndef _WIN32
// A name as a terminal may be given it: its control characters escaped
// ("\x1b"), so that no file name can move the cursor or reprogram the
// terminal.
std::string shownname(const filename &name) {
    std::string shown;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) {
            shown.push_back(c);
            continue;
        }
        constexpr char digits[] = "0123456789abcdef";
        shown += "\\x";
        shown.push_back(digits[byte >> 4]);
        shown.push_back(digits[byte & 15]);
    }
    return shown;
}
#endif

void report(batchpool &pool, const fileresult &result) {
    if (!pool.terminal) {
        const std::string line = tsvline(result);
        const std::lock_guard<std::mutex> hold(pool.printing);
        writeerr(line);
        return;
    }
    if (result.diagnostics.empty()) return;
    std::string message = result.diagnostics;
    if (message.back() != '\n') message.push_back('\n');
    const std::lock_guard<std::mutex> hold(pool.printing);
    clearprogress(pool);
    // The name as the file system has it, then the diagnostic in the
    // terminal's encoding.
#ifdef _WIN32
    writediagnostic(textofname(result.input) + ": ");
#else
    writeerr(shownname(result.input) + ": ");
#endif
    writediagnostic(message);
}

fileresult convertone(const batchrequest &request, const walkstep &job, settings run) {
    fileresult result;
    result.input = job.input;
    result.output = job.output;
    result.inbytes = job.size;
    const clock::time_point start = clock::now();
    std::string warnings;
    std::string *before = collectwarnings(&warnings);
    try {
        if (job.what == walkstep::kind::unreadable) fail(msg::inputopen);
        const fileimage image = readinputfile(job.input);
        result.inbytes = image.count;
        outcome done;
        std::uint64_t written = 0;
        {
            placedoutput out(job.output, !request.outfolder.empty(), job.input);
            done = convert(image.first, image.count, run, out);
            written = out.written;
        }
        result.converted = done.status == 0;
        result.outbytes = result.converted ? written : 0;
        result.diagnostics = warnings + done.diagnostics;
    } catch (const failure &failed) {
        result.diagnostics = warnings + failed.message;
    } catch (const std::bad_alloc &) {
        result.diagnostics = warnings + std::string(msg::nomemmain);
    }
    collectwarnings(before);
    result.milliseconds = millisecondssince(start);
    return result;
}

void work(batchpool &pool) {
    for (;;) {
        walkstep job;
        std::size_t extra = 0;
        {
            std::unique_lock<std::mutex> hold(pool.lock);
            pool.changed.wait(hold, [&] { return !pool.waiting.empty() || pool.walked; });
            if (pool.waiting.empty()) break;
            std::pop_heap(pool.waiting.begin(), pool.waiting.end(), largerfirst());
            job = std::move(pool.waiting.back());
            pool.waiting.pop_back();
            // A large file takes the threads no other worker holds, as a
            // single run would take every one.
            if (parallel(pool.plan, static_cast<std::size_t>(job.size))) {
                extra = pool.freethreads;
                pool.freethreads = 0;
            }
        }
        pool.changed.notify_all();
        if (interruptrequested()) break;
        settings run = pool.request.run;
        run.threads = static_cast<std::int32_t>(1 + extra);
        const fileresult result = convertone(pool.request, job, run);
        // A file cut short by an interrupt is no failure of its own.
        if (interruptrequested() && !result.converted) break;
        {
            const std::lock_guard<std::mutex> hold(pool.lock);
            pool.freethreads += extra;
            ++(result.converted ? pool.tally.converted : pool.tally.failed);
            pool.tally.inbytes += result.inbytes;
            pool.tally.outbytes += result.outbytes;
        }
        report(pool, result);
    }
    // This worker's thread is free for the large files still in flight.
    const std::lock_guard<std::mutex> hold(pool.lock);
    ++pool.freethreads;
    --pool.working;
    pool.changed.notify_all();
}

// The second walk: the files to the workers, as they take them.
void feed(batchpool &pool) {
    walker walk = newwalker(pool.request.names, pool.request.outfolder, false);
    walkstep step;
    try {
        while (walknext(walk, step)) {
            std::unique_lock<std::mutex> hold(pool.lock);
            if (step.what == walkstep::kind::skipped) {
                ++pool.tally.skipped;
                continue;
            }
            pool.changed.wait(hold,
                              [&] { return pool.waiting.size() < waitingmost || interruptrequested(); });
            if (interruptrequested()) break;
            pool.waiting.push_back(std::move(step));
            std::push_heap(pool.waiting.begin(), pool.waiting.end(), largerfirst());
            hold.unlock();
            pool.changed.notify_one();
        }
    } catch (const std::bad_alloc &) {
        // No memory to walk on: the files taken so far are still converted.
    }
    {
        const std::lock_guard<std::mutex> hold(pool.lock);
        pool.walked = true;
    }
    pool.changed.notify_all();
}

// The first walk: how many files and bytes, and whether two of them would
// be written to one output. Outputs of one folder never meet, so only a run
// of several names compares them: by a hash of each output's key (8 bytes a
// file), the files of a hash met twice walked again and compared by name.
void countandcheck(const batchrequest &request, batchtally &tally) {
    const bool compare = request.names.size() > 1;
    std::vector<std::size_t> hashes;
    {
        walker walk = newwalker(request.names, request.outfolder, compare);
        walkstep step;
        while (walknext(walk, step)) {
            if (step.what == walkstep::kind::skipped) continue;
            ++tally.files;
            tally.totalbytes += step.size;
            if (compare && step.what == walkstep::kind::file)
                hashes.push_back(std::hash<filename>()(step.key));
        }
    }
    std::sort(hashes.begin(), hashes.end());
    std::vector<std::size_t> twice;
    for (std::size_t i = 1; i < hashes.size(); ++i)
        if (hashes[i] == hashes[i - 1] && (twice.empty() || twice.back() != hashes[i]))
            twice.push_back(hashes[i]);
    hashes = std::vector<std::size_t>();
    if (twice.empty()) return;
    std::vector<std::pair<filename, filename>> met; // key, output
    walker walk = newwalker(request.names, request.outfolder, true);
    walkstep step;
    while (walknext(walk, step)) {
        if (step.what != walkstep::kind::file) continue;
        if (std::binary_search(twice.begin(), twice.end(), std::hash<filename>()(step.key)))
            met.emplace_back(std::move(step.key), std::move(step.output));
    }
    std::sort(met.begin(), met.end());
    for (std::size_t i = 1; i < met.size(); ++i)
        if (met[i].first == met[i - 1].first) fail(join(msg::sameoutput, textofname(met[i].second), "\n"));
}

} // namespace

bool placedoutput::open() {
    if (folders) {
        std::error_code error;
        const std::filesystem::path folder = std::filesystem::path(file.path).parent_path();
        if (!folder.empty()) std::filesystem::create_directories(folder, error);
    }
    return file.open();
}

bool placedoutput::write(const char *bytes, std::size_t count) {
    // An interrupted batch run stops each file at its next write.
    return !interruptrequested() && file.write(bytes, count);
}

int runbatch(const batchrequest &request) {
    batchpool pool(request, threadplanof(request.run.threads));
    pool.terminal = stderristerminal();
    catchinterrupts();
    countandcheck(request, pool.tally);

    const std::size_t files = static_cast<std::size_t>(pool.tally.files);
    const std::size_t workers = std::max<std::size_t>(1, std::min(pool.plan.threads, files));
    pool.freethreads = pool.plan.threads > workers ? pool.plan.threads - workers : 0;
    pool.working = workers;
    std::vector<std::thread> threads;
    threads.reserve(workers + 1);
    try {
        threads.emplace_back(feed, std::ref(pool));
    } catch (const std::system_error &) {
        fail(msg::nomemmain); // no thread at all: nothing has been written
    }
    std::size_t started = 0;
    try {
        for (; started < workers; ++started)
            threads.emplace_back(work, std::ref(pool));
    } catch (const std::system_error &) {
        // Fewer threads than asked: those started do the work, and this one
        // too when none could be.
        const std::lock_guard<std::mutex> hold(pool.lock);
        pool.working = started;
        pool.freethreads += workers - started;
    }
    if (started == 0) {
        ++pool.working;
        --pool.freethreads;
        work(pool);
    }

    // Until every worker is done: the progress line redrawn, and after an
    // interrupt the files in flight removed (each stops at its next write).
    bool swept = false;
    for (;;) {
        if (interruptrequested() && !swept) {
            {
                const std::unique_lock<std::mutex> files = lockfiles();
                removeheldfiles();
            }
            swept = true;
            pool.changed.notify_all();
        }
        if (pool.terminal && !swept) drawprogress(pool);
        std::unique_lock<std::mutex> hold(pool.lock);
        if (pool.working == 0) break;
        pool.changed.wait_for(hold, std::chrono::milliseconds(100));
    }
    for (std::thread &thread : threads)
        thread.join();

    const bool interrupted = interruptrequested();
    const std::lock_guard<std::mutex> hold(pool.printing);
    clearprogress(pool);
    const std::int64_t elapsed = millisecondssince(pool.start);
    writeerr(pool.terminal ? summarytext(pool.tally, elapsed, interrupted)
                           : summarytsv(pool.tally, elapsed, interrupted));
    return pool.tally.failed > 0 || interrupted ? 1 : 0;
}

} // namespace mmlscribe
