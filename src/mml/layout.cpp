#include "mml/layout.h"

#include <cstdio>
#include <vector>

#include "diag/diag.h"
#include "mml/render.h"
#include "mml/track.h"
#include "mtime/mtime.h"

namespace mmlscribe {

namespace {

constexpr std::int32_t settempo = 0x51;

void writelabel(mmlstream &out, std::int32_t list) {
    put(out, "Tr");
    putint(out, list, 2);
}

// The comment that closes a block: the measure position at which the next
// block begins, on a line of its own after an empty line.
void writemarker(mmlstream &out, const measuregrid &grid, std::int32_t splittick) {
    std::int64_t measure = 0;
    std::int32_t beat = 0, beattick = 0;
    smfmeasure(grid, splittick, measure, beat, beattick);
    put(out, "\n/*");
    putint(out, measure);
    put(out, ':');
    putint(out, beat, 2);
    put(out, ':');
    putint(out, beattick, 3);
    put(out, "*/\n");
}

// Notes sounding across the split are cut there when a tempo change lies at
// the split tick (or the split is the end), so the tempo command can stand
// between the two halves.
std::int32_t cutflagat(const midiseq &seq, std::int32_t splittick) {
    return nextsplitnote(seq, splittick) == splittick ? -1 : 0;
}

// writemaster with the labels of a tempo line taken from the lists in live
// (ascending, each with a non-null cursor) rather than from a scan of every
// list, so that finished lists cost nothing.
void writemasterlive(mmlstream &out, midiseq &seq, std::int32_t splittick,
                     const std::vector<std::int32_t> &live) {
    while (seq.mastercursor != nullptr && seq.mastercursor->event->tick <= splittick) {
        const midievent &event = *seq.mastercursor->event;
        if (event.metatype == settempo) {
            // A tempo line carries the label of every list still to come.
            for (std::int32_t list : live)
                writelabel(out, list);
            if (!live.empty()) {
                put(out, ' ');
                writemidimetaevent(out, event);
            }
        } else {
            writemidimetaevent(out, event);
        }
        put(out, '\n');
        seq.mastercursor = seq.mastercursor->next;
    }
}

void resetcursor(midiseq &seq, std::int32_t list) {
    seq.cursors[static_cast<std::size_t>(list)] = firstevent(seq, list);
}

} // namespace

void writemaster(mmlstream &out, midiseq &seq, std::int32_t splittick, std::int32_t index) {
    std::vector<std::int32_t> live;
    if (index < 0) {
        for (std::int32_t j = 0; j < seq.listcount; ++j)
            if (seq.cursors[static_cast<std::size_t>(j)] != nullptr) live.push_back(j);
    } else if (seq.cursors[static_cast<std::size_t>(index)] != nullptr) {
        live.push_back(index);
    }
    writemasterlive(out, seq, splittick, live);
}

void writeallseq(mmlstream &out, midiseq &seq, std::int32_t timebase, std::int32_t splitevery,
                 std::int32_t splitoffset) {
    for (std::int32_t i = 0; i < seq.listcount; ++i)
        resetcursor(seq, i);
    seq.mastercursor = firstmasterevent(seq);
    auto notes = newmmlnotecursor(seq.listcount);
    if (seq.endtick <= 0) return;

    measuregrid grid = newmeasuregrid(seq);
    // The lists that still have events, in ascending order; a list leaves
    // it for good once its cursor is null.
    std::vector<std::int32_t> live;
    for (std::int32_t i = 0; i < seq.listcount; ++i)
        if (seq.cursors[static_cast<std::size_t>(i)] != nullptr) live.push_back(i);

    std::int32_t previous = 0;
    std::int32_t splittick;
    do {
        splittick = nextsplit(grid, seq, previous, splitevery, splitoffset);
        std::int32_t cutflag = cutflagat(seq, splittick);
        std::size_t kept = 0;
        for (std::int32_t list : live) {
            writetrack(out, seq, *notes, timebase, splittick, list, cutflag);
            if (seq.cursors[static_cast<std::size_t>(list)] != nullptr) live[kept++] = list;
        }
        live.resize(kept);
        writemasterlive(out, seq, splittick, live);
        writemarker(out, grid, splittick);
        previous = splittick;
    } while (splittick < seq.endtick);
}

void writetrackseq(mmlstream &out, midiseq &seq, std::int32_t timebase, std::int32_t splitevery,
                   std::int32_t splitoffset) {
    auto notes = newmmlnotecursor(seq.listcount);
    measuregrid grid = newmeasuregrid(seq);
    std::vector<std::int32_t> live;
    for (std::int32_t i = 0; i < seq.listcount; ++i) {
        resetcursor(seq, i);
        seq.mastercursor = firstmasterevent(seq);
        if (seq.endtick <= 0 || seq.cursors[static_cast<std::size_t>(i)] == nullptr) continue;
        live.assign(1, i);
        std::int32_t previous = 0;
        std::int32_t splittick;
        do {
            splittick = nextsplit(grid, seq, previous, splitevery, splitoffset);
            std::int32_t cutflag = cutflagat(seq, splittick);
            writetrack(out, seq, *notes, timebase, splittick, i, cutflag);
            bool finished = seq.cursors[static_cast<std::size_t>(i)] == nullptr;
            if (finished) live.clear();
            writemasterlive(out, seq, splittick, live);
            writemarker(out, grid, splittick);
            if (finished) break;
            previous = splittick;
        } while (splittick < seq.endtick);
        put(out, "\n\n");
    }
}

void writemml(mmlstream &out, midiseq &seq, std::int32_t timebase, std::int32_t splitevery,
              std::int32_t splitoffset, bool pertrack) {
    if (pertrack)
        writetrackseq(out, seq, timebase, splitevery, splitoffset);
    else
        writeallseq(out, seq, timebase, splitevery, splitoffset);
}

int makemml(const std::string &path, midiseq &seq, std::int32_t timebase, std::int32_t splitevery,
            std::int32_t splitoffset, bool pertrack) {
    // Text mode: where the platform stores line ends as CR LF, so does the output.
    std::FILE *file = std::fopen(path.c_str(), "w");
    if (file == nullptr) fail(msg::outputopen);
    mmlstream out;
    openmmlstream(out, file);
    try {
        writemml(out, seq, timebase, splitevery, splitoffset, pertrack);
        closemmlstream(out);
    } catch (...) {
        if (out.file != nullptr) std::fclose(out.file);
        throw;
    }
    return 0;
}

} // namespace mmlscribe
