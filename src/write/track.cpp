#include "write/track.h"

#include <new>

#include "diag/diag.h"
#include "model/midi.h"
#include "write/lengths.h"
#include "write/render.h"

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

// Where one writetrack call keeps what its items need.
struct itemwriter {
    mmlstream &out;
    std::int32_t timebase;
    std::int32_t listindex;
    int linestart;
    bool grid;
    std::int64_t gridto; // with grid: the written position in 128th notes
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
        writemmlnote(w.out, note, span(from, to), w.timebase, w.listindex, w.linestart);
        return;
    }
    writemmlgridnote(w.out, note, end - w.gridto, w.listindex, w.linestart);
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
    writemmlgridnote(w.out, note, 0, w.listindex, w.linestart);
    if (w.grid) ++w.gridto;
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

    eventrecord last = state.lastnote;
    std::int32_t written = state.writtento;
    itemwriter w{out, timebase, listindex, 1, run.grid, run.grid ? state.gridto : 0};

    for (; position != count && records[position].tick <= splittick; ++position) {
        const eventrecord &event = records[position];
        const std::int32_t tick = event.tick;
        const bool sounding = last.kind == noteon;
        if (event.kind == noteon) {
            // Ends the sounding note, or the rest before it.
            if (tick > written) {
                if (sounding)
                    writenoteend(w, last.type, written, tick, written > last.tick);
                else
                    writeitem(w, mmlrest, written, tick);
            }
            last = event;
            written = tick;
        } else if (event.kind == noteoff || event.kind == pairednoteoff) {
            if (!sounding) {
                if (tick > written) writeitem(w, mmlrest, written, tick);
                last = event;
                written = tick;
            } else if (event.type == last.type && tick > last.tick) {
                if (tick > written) writenoteend(w, last.type, written, tick, written > last.tick);
                last = event;
                written = tick;
            } else if (event.kind == pairednoteoff && event.type == last.type && tick == last.tick) {
                // A note of the voice split that ends at its own onset.
                writezerolengthnote(w, last.type);
                last = event;
                written = tick;
            }
            // Any other note-off (another note, or, unless the voice split
            // paired it, the very tick of the note-on) is ignored.
        } else {
            // A non-note event during a note stands before the note's item;
            // in silence it comes after the rest up to it.
            if (!sounding) {
                if (tick > written) writeitem(w, mmlrest, written, tick);
                written = tick;
            }
            writemidievent(out, eventof(image, event), listindex, &w.linestart);
        }
    }

    // The list goes on after the split: a silence is written up to it, and a
    // sounding note only when the split cuts it.
    if (position != count) {
        const bool sounding = last.kind == noteon;
        if (!sounding) {
            if (splittick > written) writeitemto(w, mmlrest, written, splittick, splitgrid);
            written = splittick;
        } else if (cutflag && !(w.grid && splitgrid <= w.gridto)) {
            // On the grid a cut that would leave nothing before it carries
            // the note over whole, as a plain split does.
            if (splittick > written)
                writenoteendto(w, last.type, written, splittick, splitgrid, written > last.tick);
            written = splittick;
        }
    }

    state.position = position;
    state.lastnote = last;
    state.writtento = written;
    state.gridto = w.gridto;
    if (w.linestart == 0) put(out, '\n');
}

void writesilentblock(mmlstream &out, liststate &state, const settings &run, std::int32_t timebase,
                      std::int32_t splittick, std::int64_t splitgrid, std::int32_t listindex) {
    itemwriter w{out, timebase, listindex, 1, run.grid, run.grid ? state.gridto : 0};
    if (splittick > state.writtento) writeitemto(w, mmlrest, state.writtento, splittick, splitgrid);
    state.writtento = splittick;
    state.gridto = w.gridto;
    if (w.linestart == 0) put(out, '\n');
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
