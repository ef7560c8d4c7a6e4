#include "write/gamespell.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "model/gamedialect.h"
#include "write/compilerspell.h"

namespace mmlscribe {

using mabinogi::shortestlength;

std::int64_t gamelengthcost(std::int64_t ticks) { return gamenotelength(ticks); }

namespace {

// The items of a part in order: a tempo change stands before the note at
// its place, and every note lasts at least the shortest length.
void makeitems(const partplan &part, std::vector<partitem> &items) {
    items.clear();
    items.reserve(part.notes.size() * 2 + part.tempos.size() + 1);
    std::int64_t at = part.from;
    std::size_t tempo = 0;
    auto restto = [&](std::int64_t place) {
        if (place > at) items.push_back({partkind::rest, false, 0, 0, place - at});
        at = std::max(at, place);
    };
    auto tempostill = [&](std::int64_t place) {
        for (; tempo < part.tempos.size() && part.tempos[tempo].at <= place; ++tempo) {
            restto(part.tempos[tempo].at);
            items.push_back({partkind::tempo, false, 0, 0, part.tempos[tempo].bpm});
        }
    };
    for (const partnote &n : part.notes) {
        tempostill(n.start);
        restto(n.start);
        const std::int64_t end = std::max(n.end, at + shortestlength);
        items.push_back({partkind::note, n.tied, n.pitch, n.volume, end - at});
        at = end;
    }
    tempostill(std::numeric_limits<std::int64_t>::max());
    restto(part.to);
}

// What the writer keeps from part to part on each thread.
struct partwork {
    std::vector<partitem> items;
    spellwork spelling;
};
thread_local partwork work;

} // namespace

std::size_t spellgamepart(const partplan &part, std::string &out) {
    makeitems(part, work.items);
    return writegamepart(work.items, work.spelling, out);
}

} // namespace mmlscribe
