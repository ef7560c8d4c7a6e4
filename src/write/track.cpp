#include "write/track.h"

#include <new>

#include "diag/diag.h"
#include "model/midi.h"
#include "write/lengths.h"
#include "write/render.h"
#include "write/trackline.h"

namespace mmlscribe {

namespace {

using midi::noteoff;
using midi::noteon;

// to - from, for a caller that has checked to > from. Ticks of a damaged file
// may lie far apart; the difference is taken modulo 2^32 so that it can never
// overflow.
std::int32_t span(std::int32_t from, std::int32_t to) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(to) - static_cast<std::uint32_t>(from));
}

} // namespace

std::unique_ptr<mmlnotecursor> newmmlnotecursor(std::int32_t listcount) {
    std::size_t count = listcount > 0 ? static_cast<std::size_t>(listcount) : 0;
    try {
        auto notes = std::make_unique<mmlnotecursor>();
        eventrecord none{};
        none.kind = nokind;
        notes->position.assign(count, 0);
        notes->lastnote.assign(count, none);
        notes->writtento.assign(count, 0);
        notes->gridto.assign(count, 0);
        return notes;
    } catch (const std::bad_alloc &) {
        fail(msg::nomemnewmmlnotecursor);
    }
}

namespace {

// Where one writetrack call keeps what its items need: the line they stand
// on, and on the grid the written position.
struct itemwriter {
    mmlstream &out;
    trackline line;
    std::int32_t timebase;
    bool grid;
    std::int64_t gridto; // on the grid: the written position in 128th notes
};

// A note or rest item from tick from up to tick to (to > from). Without the
// grid its length is the ticks between; on the grid it is the units from the
// written position to the grid point of to, so that rounding never adds up
// along the line. A note always takes at least one unit and may push the
// position past to's grid point; the next rest then takes the push back.
// end is to's grid point, on the grid.
inline void writeitemto(itemwriter &w, unsigned char note, std::int32_t from, std::int32_t to,
                        std::int64_t end) {
    if (!w.grid) {
        writemmlnote(w.out, note, span(from, to), w.timebase, w.line);
        return;
    }
    writemmlgridnote(w.out, note, end - w.gridto, w.line);
    if (note < mmlrest)
        w.gridto = end > w.gridto ? end : w.gridto + 1;
    else if (end > w.gridto)
        w.gridto = end;
}

inline void writeitem(itemwriter &w, unsigned char note, std::int32_t from, std::int32_t to) {
    writeitemto(w, note, from, to, w.grid ? gridof(to, w.timebase) : 0);
}

// On the grid, the rest of a note that a split has cut (so that its first
// part has taken at least one unit) may fall on the grid point where that
// part ended: it then writes nothing, so that the note is as long as its
// grid span and pushes nothing.
inline void writenoteendto(itemwriter &w, unsigned char note, std::int32_t from, std::int32_t to,
                           std::int64_t end, bool cut) {
    if (w.grid && cut && end <= w.gridto) return;
    writeitemto(w, note, from, to, end);
}

inline void writenoteend(itemwriter &w, unsigned char note, std::int32_t from, std::int32_t to, bool cut) {
    writenoteendto(w, note, from, to, w.grid ? gridof(to, w.timebase) : 0, cut);
}

// A note that ends at its own onset tick: one 128th, which on the grid moves
// the written position by one unit.
inline void writezerolengthnote(itemwriter &w, unsigned char note) {
    writemmlgridnote(w.out, note, 0, w.line);
    if (w.grid) ++w.gridto;
}

// Where the walk over a list stands: the last note taken (a note-on while
// one sounds) and the tick up to which the list is written.
struct voicestate {
    eventrecord last;
    std::int32_t written;

    bool sounding() const { return last.kind == noteon; }
    // The sounding note written up to tick, unless a part of it up to there
    // is written already.
    void writenoteupto(itemwriter &w, std::int32_t tick) const {
        if (tick > written) writenoteend(w, last.type, written, tick, written > last.tick);
    }
    // The silence up to tick, and the list written up to there.
    void writerestupto(itemwriter &w, std::int32_t tick) {
        if (tick > written) writeitem(w, mmlrest, written, tick);
        written = tick;
    }
};

// A note-on ends the sounding note, or the silence before it.
inline void takenoteon(itemwriter &w, voicestate &v, const eventrecord &event) {
    if (v.sounding())
        v.writenoteupto(w, event.tick);
    else if (event.tick > v.written)
        writeitem(w, mmlrest, v.written, event.tick);
    v.last = event;
    v.written = event.tick;
}

// A note-off ends the sounding note when it is of that note and later than
// its onset (or, paired by the voice split, at its very onset); any other
// note-off is ignored. In silence it ends the rest up to it.
inline void takenoteoff(itemwriter &w, voicestate &v, const eventrecord &event) {
    const std::int32_t tick = event.tick;
    if (!v.sounding()) {
        v.writerestupto(w, tick);
    } else if (event.type == v.last.type && tick > v.last.tick) {
        v.writenoteupto(w, tick);
    } else if (event.kind == pairednoteoff && event.type == v.last.type && tick == v.last.tick) {
        writezerolengthnote(w, v.last.type);
    } else {
        return;
    }
    v.last = event;
    v.written = tick;
}

// A non-note event during a note stands before the note's item; in silence
// it comes after the rest up to it.
inline void takeevent(itemwriter &w, voicestate &v, const fileimage &image, const eventrecord &event) {
    if (!v.sounding()) v.writerestupto(w, event.tick);
    writemidievent(w.out, eventof(image, event), w.line);
}

// The list goes on after the split: a silence is written up to it, and a
// sounding note only when the split cuts it. On the grid a cut that would
// leave nothing before it carries the note over whole, as a plain split
// does.
inline void writeatsplit(itemwriter &w, voicestate &v, std::int32_t splittick, std::int64_t splitgrid,
                         bool cutflag) {
    if (!v.sounding()) {
        if (splittick > v.written) writeitemto(w, mmlrest, v.written, splittick, splitgrid);
        v.written = splittick;
    } else if (cutflag && !(w.grid && splitgrid <= w.gridto)) {
        if (splittick > v.written)
            writenoteendto(w, v.last.type, v.written, splittick, splitgrid, v.written > v.last.tick);
        v.written = splittick;
    }
}

} // namespace

// One monophonic voice: a note-on ends the sounding note, a note is written
// when it ends (or is cut at the split), and the gaps become rests.
void writelistblock(mmlstream &out, const fileimage &image, const eventlist &list, liststate &state,
                    const settings &run, std::int32_t timebase, std::int32_t splittick,
                    std::int64_t splitgrid, std::int32_t listindex, bool cutflag) {
    std::size_t position = state.position;
    const std::size_t count = list.count;
    if (position == count) return; // finished or empty: not even a line end
    const eventrecord *const records = list.records;

    voicestate v{state.lastnote, state.writtento};
    itemwriter w{out, trackline{static_cast<std::uint32_t>(listindex)}, timebase, run.grid,
                 run.grid ? state.gridto : 0};
    for (; position != count && records[position].tick <= splittick; ++position) {
        const eventrecord &event = records[position];
        if (event.kind == noteon)
            takenoteon(w, v, event);
        else if (event.kind == noteoff || event.kind == pairednoteoff)
            takenoteoff(w, v, event);
        else
            takeevent(w, v, image, event);
    }
    if (position != count) writeatsplit(w, v, splittick, splitgrid, cutflag);

    state.position = position;
    state.lastnote = v.last;
    state.writtento = v.written;
    state.gridto = w.gridto;
    endline(out, w.line);
}

void writesilentblock(mmlstream &out, liststate &state, const settings &run, std::int32_t timebase,
                      std::int32_t splittick, std::int64_t splitgrid, std::int32_t listindex) {
    itemwriter w{out, trackline{static_cast<std::uint32_t>(listindex)}, timebase, run.grid,
                 run.grid ? state.gridto : 0};
    if (splittick > state.writtento) writeitemto(w, mmlrest, state.writtento, splittick, splitgrid);
    state.writtento = splittick;
    state.gridto = w.gridto;
    endline(out, w.line);
}

void writetrack(mmlstream &out, const midiseq &seq, mmlnotecursor &notes, const settings &run,
                std::int32_t timebase, std::int32_t splittick, std::int64_t splitgrid, std::int32_t listindex,
                bool cutflag) {
    const auto index = static_cast<std::size_t>(listindex);
    if (finished(seq, notes, index)) return;
    liststate state{notes.position[index], notes.lastnote[index], notes.writtento[index],
                    notes.gridto[index]};
    writelistblock(out, seq.image, seq.lists[index], state, run, timebase, splittick, splitgrid, listindex,
                   cutflag);
    // The last note changes only with the position, and is left alone
    // otherwise, as in most calls of a block: a copy of it read back right
    // after the writer stored it field by field would stall.
    if (notes.position[index] != state.position) {
        notes.position[index] = state.position;
        notes.lastnote[index] = state.lastnote;
    }
    notes.writtento[index] = state.writtento;
    notes.gridto[index] = state.gridto;
}

void writetrack(mmlstream &out, const midiseq &seq, mmlnotecursor &notes, const settings &run,
                std::int32_t timebase, std::int32_t splittick, std::int32_t listindex, bool cutflag) {
    writetrack(out, seq, notes, run, timebase, splittick, splitgridof(run, splittick, timebase), listindex,
               cutflag);
}

} // namespace mmlscribe
