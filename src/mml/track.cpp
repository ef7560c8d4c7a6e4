#include "mml/track.h"

#include <new>

#include "diag/diag.h"
#include "mml/lengths.h"
#include "mml/render.h"

namespace mmlscribe {

namespace {

constexpr std::int32_t noteoff = 0;
constexpr std::int32_t noteon = 1;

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
        notes->lastnote.assign(count, nullptr);
        notes->writtento.assign(count, 0);
        return notes;
    } catch (const std::bad_alloc &) {
        fail(msg::nomemnewmmlnotecursor);
    }
}

// One monophonic voice: a note-on ends the sounding note, a note is written
// when it ends (or is cut at the split), and the gaps become rests.
void writetrack(mmlstream &out, midiseq &seq, mmlnotecursor &notes, std::int32_t timebase,
                std::int32_t splittick, std::int32_t listindex, std::int32_t cutflag) {
    const auto index = static_cast<std::size_t>(listindex);
    eventnode *position = seq.cursors[index];
    if (position == nullptr) return; // finished or empty: not even a line end

    const midievent *last = notes.lastnote[index];
    std::int32_t written = notes.writtento[index];
    int linestart = 1;

    for (; position != nullptr && position->event->tick <= splittick; position = position->next) {
        const midievent &event = *position->event;
        const std::int32_t tick = event.tick;
        const bool sounding = last != nullptr && last->kind == noteon;
        if (event.kind == noteon) {
            // Ends the sounding note, or the rest before it.
            if (tick > written) {
                writemmlnote(out, sounding ? last->data[0] : mmlrest, span(written, tick), timebase,
                             listindex, linestart);
            }
            last = &event;
            written = tick;
        } else if (event.kind == noteoff) {
            if (!sounding) {
                if (tick > written)
                    writemmlnote(out, mmlrest, span(written, tick), timebase, listindex, linestart);
                last = &event;
                written = tick;
            } else if (event.data[0] == last->data[0] && tick > last->tick) {
                if (tick > written) {
                    writemmlnote(out, last->data[0], span(written, tick), timebase, listindex, linestart);
                }
                last = &event;
                written = tick;
            }
            // Any other note-off (another note, or the very tick of the
            // note-on) is ignored.
        } else {
            // A non-note event during a note stands before the note's item;
            // in silence it comes after the rest up to it.
            if (!sounding) {
                if (tick > written)
                    writemmlnote(out, mmlrest, span(written, tick), timebase, listindex, linestart);
                written = tick;
            }
            writemidievent(out, event, listindex, &linestart);
        }
    }

    // The list goes on after the split: a silence is written up to it, and a
    // sounding note only when the split cuts it.
    if (position != nullptr) {
        const bool sounding = last != nullptr && last->kind == noteon;
        if (!sounding) {
            if (splittick > written) {
                writemmlnote(out, mmlrest, span(written, splittick), timebase, listindex, linestart);
            }
            written = splittick;
        } else if (cutflag != 0) {
            if (splittick > written) {
                writemmlnote(out, last->data[0], span(written, splittick), timebase, listindex, linestart);
            }
            written = splittick;
        }
    }

    seq.cursors[index] = position;
    notes.lastnote[index] = last;
    notes.writtento[index] = written;
    if (linestart == 0) put(out, '\n');
}

} // namespace mmlscribe
