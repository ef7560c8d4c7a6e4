#include "layout/compilerlayout.h"

#include <string_view>
#include <vector>

#include "transform/compilerscore.h"
#include "write/compilerspell.h"

namespace mmlscribe {

namespace {

void putcount(mmlstream &out, bool &first, std::uint64_t count, std::string_view one, std::string_view many) {
    if (count == 0) return;
    put(out, first ? "/* left out: " : ", ");
    first = false;
    putint(out, static_cast<std::int64_t>(count));
    put(out, ' ');
    put(out, count == 1 ? one : many);
}

void writeleftout(mmlstream &out, const leftoutcounts &left) {
    bool first = true;
    putcount(out, first, left.pitchbends, "pitch bend", "pitch bends");
    putcount(out, first, left.keypressures, "polyphonic pressure", "polyphonic pressures");
    putcount(out, first, left.modemessages, "channel mode message", "channel mode messages");
    putcount(out, first, left.systemexclusive, "system exclusive", "system exclusive");
    putcount(out, first, left.metaevents, "meta event", "meta events");
    putcount(out, first, left.outofrange, "event with data bytes out of range",
             "events with data bytes out of range");
    if (!first) put(out, " */\n");
}

// A name as a comment; a "*/" inside it would end the comment early, so it
// gets a blank between its two characters.
void writename(mmlstream &out, std::string_view name) {
    put(out, "/*");
    for (std::size_t i = 0; i < name.size(); ++i) {
        put(out, name[i]);
        if (name[i] == '*' && i + 1 < name.size() && name[i + 1] == '/') put(out, ' ');
    }
    put(out, "*/");
}

} // namespace

void writecompilermml(mmlstream &out, const midiseq &seq, std::int32_t timebase, const settings &run) {
    const std::int64_t unit = gridunitof(run.grid, run.gridnotes);
    compilerscore score = scoreof(seq, timebase, unit);
    writeleftout(out, score.leftout);
    spellwork work;
    for (std::size_t i = 0; i < score.tracks.size(); ++i) {
        scoretrack &track = score.tracks[i];
        if (i > 0) put(out, ";\n");
        if (i == 0)
            for (std::string_view name : score.mastername)
                writename(out, name);
        if (track.list >= 0)
            for (std::string_view name : score.listnames[static_cast<std::size_t>(track.list)])
                writename(out, name);
        if (track.channel >= 0) {
            put(out, 'C');
            putint(out, track.channel + 1);
        }
        if (!track.notes.empty()) put(out, "q8");
        work.column = 8;
        writetrackbody(out, track, unit, work);
    }
    if (!score.tracks.empty()) put(out, '\n');
}

} // namespace mmlscribe
