/*
 * Builds a comma-separated phrase from counts of dropped events, with the caller's flag carried
 * through each call so separators stay right across calls.
 */
#include "layout/leftout.h"

namespace mmlscribe {

void putcount(mmlstream &out, bool &first, std::uint64_t count, std::string_view one, std::string_view many) {
    // Leaves before first is touched, so counts 0 then 2 give "2 ..." with no leading comma.
    if (count == 0) return;
    if (!first) put(out, ", ");
    first = false;
    putint(out, static_cast<std::int64_t>(count));
    put(out, ' ');
    put(out, count == 1 ? one : many);
}

std::uint64_t leftouttotal(const leftoutcounts &left) {
    // Sums the same six counters that putleftout lists; a new kind must go into both.
    return left.pitchbends + left.keypressures + left.modemessages + left.systemexclusive + left.metaevents +
           left.outofrange;
}

void putleftout(mmlstream &out, bool &first, const leftoutcounts &left) {
    putcount(out, first, left.pitchbends, "pitch bend", "pitch bends");
    putcount(out, first, left.keypressures, "polyphonic pressure", "polyphonic pressures");
    putcount(out, first, left.modemessages, "channel mode message", "channel mode messages");
    putcount(out, first, left.systemexclusive, "system exclusive", "system exclusive");
    putcount(out, first, left.metaevents, "meta event", "meta events");
    putcount(out, first, left.outofrange, "event with data bytes out of range",
             "events with data bytes out of range");
}

} // namespace mmlscribe
