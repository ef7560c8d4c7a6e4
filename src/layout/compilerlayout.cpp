#include "layout/compilerlayout.h"

#include <string_view>
#include <vector>

#if MMLSCRIBE_THREADS
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#endif

#include "layout/leftout.h"
#include "model/dialect.h"
#include "transform/compilerscore.h"
#include "write/compilerspell.h"

namespace mmlscribe {

namespace {

// The MML that /M writes.
constexpr const dialect &mml = compilermml;

void writeleftout(mmlstream &out, const leftoutcounts &left) {
    if (leftouttotal(left) == 0) return;
    put(out, mml.commentopen);
    put(out, " left out: ");
    bool first = true;
    putleftout(out, first, left);
    put(out, ' ');
    put(out, mml.commentclose);
    put(out, '\n');
}

// A name as a comment; the comment's end inside it would end the comment
// early, so it gets a blank after its first character.
void writename(mmlstream &out, std::string_view name) {
    static_assert(mml.commentclose.size() == 2);
    put(out, mml.commentopen);
    for (std::size_t i = 0; i < name.size(); ++i) {
        put(out, name[i]);
        if (name.substr(i, 2) == mml.commentclose) put(out, ' ');
    }
    put(out, mml.commentclose);
}

// One track of the score: the separator that parts it from the one before
// and a line end, the names, its channel, a track of notes its gate, and its
// body.
void writescoretrack(mmlstream &out, const compilerscore &score, scoretrack &track, std::size_t i,
                     std::int64_t unit, spellwork &work) {
    if (i > 0) {
        put(out, mml.trackseparator);
        put(out, '\n');
    }
    if (i == 0)
        for (std::string_view name : score.mastername)
            writename(out, name);
    if (track.list >= 0)
        for (std::string_view name : score.listnames[static_cast<std::size_t>(track.list)])
            writename(out, name);
    if (track.channel >= 0) {
        put(out, mml.channel.letters);
        putint(out, track.channel + mml.channel.values.low);
    }
    if (!track.notes.empty()) {
        put(out, mml.gate.letters);
        putint(out, mml.trackgate);
    }
    work.column = 8; // about what the header takes
    writetrackbody(out, track, unit, work);
}

#if MMLSCRIBE_THREADS
// Text that the helpers may hold, spelled but not yet joined, per thread:
// a track is not started while more waits.
constexpr std::size_t aheadbytes = std::size_t{1} << 20;

// The notes and commands that the helpers may hold at once: this share of
// all of them (the track the join waits for is started all the same).
// Measured on 15 threads: a half keeps the peak memory of a file of many
// mid-sized tracks under 48 bytes per event, where no bound takes 57, and
// costs a tenth of the time.
constexpr std::size_t heldshare = 3;

// A track spelled by a helper, waiting to be joined.
struct spelledtrack {
    mmlstream out;
    bool ready = false;
    std::exception_ptr thrown;
    std::size_t items = 0; // its notes and commands, while a helper holds it
};

// The tracks spelled on threads. Helpers take the tracks in order, each
// spells into a stream in memory of its own; the calling thread hands them
// to the output in track order, and spells a track itself, straight onto
// the output, when no helper has taken it yet. The text held in memory stays
// under a bound, and ends at the output's limit.
struct trackcrew {
    trackcrew(compilerscore &s, std::int64_t u) : score(s), unit(u) {}
    compilerscore &score;
    std::int64_t unit;
    std::vector<spelledtrack> tracks;
    std::atomic<std::size_t> next{0}; // the next track to be taken
    std::mutex lock;
    std::condition_variable changed; // a track spelled or joined, or the end
    std::size_t joined = 0;          // tracks handed to the output (under the lock)
    std::size_t waiting = 0;         // bytes spelled and not yet joined (under the lock)
    std::size_t ahead = 0;           // the bound on waiting
    std::size_t held = 0;            // notes and commands of the tracks helpers hold (under the lock)
    std::size_t mostheld = 0;        // the bound on held
    bool over = false;               // the join ended early (under the lock)
};

// A spelled track's notes and commands are not needed again: their memory
// makes room for the tracks still being spelled.
void release(scoretrack &track) {
    std::vector<scorenote>().swap(track.notes);
    std::vector<scorecommand>().swap(track.commands);
}

void spellhelper(trackcrew &crew, std::uint64_t room, std::uint64_t underlimit) {
    spellwork work;
    for (;;) {
        const std::size_t i = crew.next.fetch_add(1);
        if (i >= crew.tracks.size()) return;
        {
            // The track the join waits for is always started, so the
            // join goes on however much waits behind it.
            const scoretrack &score = crew.score.tracks[i];
            const std::size_t items = score.notes.size() + score.commands.size();
            std::unique_lock<std::mutex> hold(crew.lock);
            crew.changed.wait(hold, [&] {
                return crew.over || i == crew.joined ||
                       (crew.waiting <= crew.ahead && crew.held + items <= crew.mostheld);
            });
            if (crew.over) return;
            crew.held += items;
            crew.tracks[i].items = items;
        }
        spelledtrack &track = crew.tracks[i];
        try {
            openmmlstream(track.out, nullptr, 1 << 14);
            track.out.limit = room;
            track.out.outputlimit = underlimit;
            writescoretrack(track.out, crew.score, crew.score.tracks[i], i, crew.unit, work);
            flushmmlstream(track.out);
            release(crew.score.tracks[i]);
        } catch (...) {
            track.thrown = std::current_exception();
        }
        track.out.buffer.reset();
        std::lock_guard<std::mutex> hold(crew.lock);
        track.ready = true;
        crew.waiting += track.out.memory.size();
        crew.changed.notify_all();
    }
}

void jointracks(trackcrew &crew, mmlstream &out) {
    spellwork work;
    for (std::size_t i = 0; i < crew.tracks.size(); ++i) {
        std::size_t expected = i;
        if (crew.next.compare_exchange_strong(expected, i + 1)) {
            writescoretrack(out, crew.score, crew.score.tracks[i], i, crew.unit, work);
            release(crew.score.tracks[i]);
        } else {
            spelledtrack &track = crew.tracks[i];
            std::string text;
            {
                std::unique_lock<std::mutex> hold(crew.lock);
                crew.changed.wait(hold, [&] { return track.ready; });
                if (track.thrown) std::rethrow_exception(track.thrown);
                text.swap(track.out.memory);
            }
            putwhole(out, text);
            std::lock_guard<std::mutex> hold(crew.lock);
            crew.waiting -= text.size();
            crew.held -= track.items;
        }
        std::lock_guard<std::mutex> hold(crew.lock);
        crew.joined = i + 1;
        crew.changed.notify_all();
    }
}

void writetracksthreaded(mmlstream &out, compilerscore &score, std::int64_t unit, const threadplan &plan) {
    trackcrew crew{score, unit};
    crew.tracks = std::vector<spelledtrack>(score.tracks.size());
    // (A plan's window of a few bytes, for tests, lets a helper run only a
    // track or so ahead of the join.)
    crew.ahead = plan.windowbytes > 0 ? plan.windowbytes : aheadbytes * plan.threads;
    // A track being spelled holds working memory for each of its notes, many
    // times what its text takes: the tracks held at once are bounded to a
    // share of all notes, so that the memory stays within that of the file.
    std::size_t items = 0;
    for (const scoretrack &track : score.tracks)
        items += track.notes.size() + track.commands.size();
    crew.mostheld = items / heldshare;
    // Output past the limit ends the run however it is written, so the
    // tracks in memory end there too instead of running far ahead of it.
    const std::uint64_t room = roomleft(out);
    const std::uint64_t underlimit = roomunderlimit(out);
    const std::thread::id caller = std::this_thread::get_id();
    auto work = [&] {
        if (std::this_thread::get_id() != caller) {
            spellhelper(crew, room, underlimit);
            return;
        }
        try {
            jointracks(crew, out);
        } catch (...) {
            std::lock_guard<std::mutex> hold(crew.lock);
            crew.over = true;
            crew.next.store(crew.tracks.size());
            crew.changed.notify_all();
            throw;
        }
    };
    workerpool(std::min(plan.threads, score.tracks.size())).run(work);
}
#endif

} // namespace

void writecompilermml(mmlstream &out, const midiseq &seq, std::int32_t timebase, const settings &run,
                      const threadplan &plan) {
    const std::int64_t unit = gridunitof(run.grid, run.gridnotes);
    compilerscore score = scoreof(seq, timebase, unit);
    writeleftout(out, score.leftout);
#if MMLSCRIBE_THREADS
    if (score.tracks.size() > 1 && parallel(plan, seq.image.size())) {
        writetracksthreaded(out, score, unit, plan);
        if (!score.tracks.empty()) put(out, '\n');
        return;
    }
#else
    (void)plan;
#endif
    spellwork work;
    for (std::size_t i = 0; i < score.tracks.size(); ++i)
        writescoretrack(out, score, score.tracks[i], i, unit, work);
    if (!score.tracks.empty()) put(out, '\n');
}

} // namespace mmlscribe
