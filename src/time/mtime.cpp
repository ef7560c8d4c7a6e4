#include "time/mtime.h"

#include <algorithm>
#include <cstddef>
#include <new>
#include <string_view>

#include "diag/diag.h"
#include "model/midi.h"

namespace mmlscribe {

namespace {

using midi::metatempo;
using midi::metatimesignature;
constexpr std::int32_t lowesttick = INT32_MIN;

// Meter lengths in ticks. Computed in 64 bits: 4 x division x numerator is
// formed before the division by the denominator.
struct meter {
    std::int64_t length;
    std::int64_t beatlength;
};

meter metrelengths(std::int32_t division, std::int64_t numerator, int exponent) {
    std::int64_t whole = 4 * std::int64_t{division};
    std::int64_t denominator = std::int64_t{1} << exponent;
    return meter{whole * numerator / denominator, whole / denominator};
}

// A time signature the grid takes: meta 0x58 with at least two data bytes, a
// denominator that fits the signed 32-bit range, and measure and beat lengths
// of at least one tick. Every other 0x58 event is passed over, as a short one
// is, so no length of zero ever reaches a division.
bool readtimesignature(const midievent &event, std::int32_t division, meter &out) {
    if (event.metatype != metatimesignature || event.length < 2) return false;
    int exponent = event.data[1];
    if (exponent > 30) return false;
    meter m = metrelengths(division, event.data[0], exponent);
    if (m.length <= 0 || m.beatlength <= 0) return false;
    out = m;
    return true;
}

// Measures the split search steps from a time signature at start, under
// its meter, until a candidate reaches arrival, where it takes the next one.
// No step when arrival is at or before start: the next time signature is
// taken in the same pass over the master list.
std::int64_t stepsuntil(std::int64_t start, std::int64_t length, std::int64_t arrival) {
    if (arrival <= start) return 0;
    return (arrival - start + length - 1) / length;
}

// Whether start + count x length passes endtick, without forming the product
// (count may be far beyond any tick). count >= 0, length > 0.
bool passes(std::int64_t start, std::int64_t count, std::int64_t length, std::int64_t endtick) {
    if (start > endtick) return true;
    return count > (endtick - start) / length;
}

// The segment in force at tick: the last one the grid walk up to tick takes.
std::size_t segmentat(const measuregrid &grid, std::int32_t tick) {
    // The opening 4/4 (segment 0) is always taken.
    auto after = std::upper_bound(grid.segments.begin() + 1, grid.segments.end(), tick,
                                  [](std::int32_t t, const measuresegment &s) { return t < s.reach; });
    return static_cast<std::size_t>(after - grid.segments.begin()) - 1;
}

// The last segment from first on whose searchbefore is at most limit; the
// caller knows that first qualifies.
std::size_t lastsearchsegment(const measuregrid &grid, std::size_t first, std::int64_t limit) {
    auto after =
        std::upper_bound(grid.segments.begin() + static_cast<std::ptrdiff_t>(first) + 1, grid.segments.end(),
                         limit, [](std::int64_t l, const measuresegment &s) { return l < s.searchbefore; });
    return static_cast<std::size_t>(after - grid.segments.begin()) - 1;
}

std::vector<measuresegment> buildsegments(const midiseq &seq) {
    std::vector<measuresegment> segments;
    meter opening = metrelengths(seq.division, 4, 2);
    segments.push_back(
        measuresegment{0, lowesttick, lowesttick, 0, 0, opening.length, opening.beatlength, 0});
    // With no measure length (a division of 0) no time signature is valid
    // either, and the grid is the opening segment alone.
    std::int32_t reach = lowesttick;
    std::int32_t arrival = lowesttick;
    for (std::size_t i = 0; i < seq.master.count; ++i) {
        const midievent event = eventof(seq.image, seq.master.records[i]);
        reach = std::max(reach, event.tick);
        arrival = std::max(arrival, event.tick);
        meter m;
        if (!readtimesignature(event, seq.division, m)) continue;
        // A time signature ends the measure it falls in; a shortened measure
        // counts whole. Ticks may decrease in a damaged file, so the distance
        // is 64-bit and may be negative.
        const measuresegment &last = segments.back();
        std::int64_t distance = std::int64_t{event.tick} - last.start;
        std::int64_t before = last.before + distance / last.length + (distance % last.length != 0 ? 1 : 0);
        segments.push_back(measuresegment{event.tick, reach, arrival, 0, before, m.length, m.beatlength, 0});
        arrival = lowesttick;
    }
    std::size_t count = segments.size();
    for (std::size_t i = 2; i < count; ++i) {
        const measuresegment &previous = segments[i - 1];
        segments[i].searchbefore =
            previous.searchbefore + stepsuntil(previous.start, previous.length, segments[i].arrival);
    }
    // The search tests each candidate against endtick before it looks at the
    // time signatures up to it. In a segment the largest candidate tested is
    // the one that takes the next time signature, a full measure past the
    // start of the segment's last measure. The opening segment is only ever
    // entered part-way, so the caller checks that one itself.
    std::int32_t overrun = static_cast<std::int32_t>(count);
    segments[count - 1].firstoverrun = overrun;
    for (std::size_t i = count - 1; i-- > 0;) {
        const measuresegment &s = segments[i];
        std::int64_t steps = stepsuntil(s.start, s.length, segments[i + 1].arrival);
        if (i > 0 && steps > 0 && s.start + steps * s.length > seq.endtick)
            overrun = static_cast<std::int32_t>(i);
        segments[i].firstoverrun = overrun;
    }
    return segments;
}

} // namespace

measuregrid newmeasuregrid(const midiseq &seq) {
    measuregrid grid;
    grid.endtick = seq.endtick;
    try {
        grid.segments = buildsegments(seq);
    } catch (const std::bad_alloc &) {
        fail(msg::nomemnewmeasuregrid);
    }
    return grid;
}

void smfmeasure(const measuregrid &grid, std::int32_t tick, std::int64_t &measure, std::int32_t &beat,
                std::int32_t &beattick) {
    measure = 0;
    beat = 0;
    beattick = 0;
    if (grid.segments.empty() || grid.segments[0].length <= 0) {
        // No measure length (division 0, or a grid never built): one endless
        // measure and beat.
        measure = 1;
        beat = 1;
        beattick = tick;
        return;
    }
    const measuresegment &s = grid.segments[segmentat(grid, tick)];
    std::int64_t distance = std::int64_t{tick} - s.start;
    measure = s.before + distance / s.length + 1;
    beat = static_cast<std::int32_t>(distance % s.length / s.beatlength + 1);
    // The remainder of the distance itself, not of the place in the measure:
    // they differ when the measure is not a whole number of beats.
    beattick = static_cast<std::int32_t>(distance % s.beatlength);
}

// The split search, as a measure-by-measure walk would do it: from the
// measure containing tick, step one measure at a time; a time signature
// reached by a candidate moves the candidate back to its own tick and brings
// in its meter; stop at measure index T, or at endtick as soon as a candidate
// passes it. Here the steps are counted arithmetically: within a segment the
// candidates are evenly spaced, and segment by segment the counts are
// prefix sums (searchbefore), so the segment holding T is a binary search.
std::int32_t nextsplitmeasure(const measuregrid &grid, std::int32_t tick, std::int32_t splitevery,
                              std::int32_t splitoffset) {
    const std::int64_t endtick = grid.endtick;
    if (splitevery <= 0 || tick >= endtick) return grid.endtick;
    // No measure length (division 0, or a grid never built): no measure splits.
    if (grid.segments.empty() || grid.segments[0].length <= 0) return grid.endtick;
    std::size_t here = segmentat(grid, tick);
    const measuresegment &s = grid.segments[here];
    const std::int64_t length = s.length;
    std::int64_t quotient = (std::int64_t{tick} - s.start) / length;
    std::int64_t index = s.before + quotient;                // M: measure index of tick
    std::int64_t measurestart = s.start + quotient * length; // S

    // Target measure. From a measure inside a period whose index mod
    // splitevery is below splitoffset mod splitevery this passes over the
    // next grid measure, as intended.
    std::int64_t target;
    if (index < splitoffset)
        target = splitoffset;
    else
        target = index / splitevery * splitevery + splitevery + splitoffset % splitevery;
    // The search returns at the first measure whose index reaches the target;
    // a negative splitoffset can put the target at or below M.
    target = std::max(target, index + 1);

    std::int64_t result;
    std::size_t next = here + 1;
    if (next == grid.segments.size()) {
        if (passes(measurestart, target - index, length, endtick)) return grid.endtick;
        result = measurestart + (target - index) * length;
    } else {
        // Steps under the current meter until the next time signature is taken.
        std::int64_t first =
            std::max<std::int64_t>(1, stepsuntil(measurestart, length, grid.segments[next].arrival));
        if (target - index < first) {
            if (passes(measurestart, target - index, length, endtick)) return grid.endtick;
            result = measurestart + (target - index) * length;
        } else {
            if (measurestart + first * length > endtick) return grid.endtick;
            std::int64_t limit = target - index - first + grid.segments[next].searchbefore;
            std::size_t last = lastsearchsegment(grid, next, limit);
            if (static_cast<std::size_t>(grid.segments[next].firstoverrun) < last) return grid.endtick;
            const measuresegment &landing = grid.segments[last];
            // Measure index at which the search takes that time signature.
            std::int64_t reached = index + first + landing.searchbefore - grid.segments[next].searchbefore;
            if (passes(landing.start, target - reached, landing.length, endtick)) return grid.endtick;
            result = landing.start + (target - reached) * landing.length;
        }
    }
    // Only ticks that decrease along a damaged master list can move the
    // search back to or before its start; the block loop must still advance.
    if (result <= tick) return grid.endtick;
    return static_cast<std::int32_t>(result);
}

std::int32_t nextsplit(const measuregrid &grid, const midiseq &seq, std::size_t master, std::int32_t tick,
                       std::int32_t splitevery, std::int32_t splitoffset) {
    std::int32_t split = nextsplitmeasure(grid, tick, splitevery, splitoffset);
    if (master < seq.master.count && seq.master.records[master].tick < split)
        return seq.master.records[master].tick;
    return split;
}

std::int32_t nextsplitnote(const midiseq &seq, std::size_t master, std::int32_t tick) {
    for (std::size_t i = master; i < seq.master.count && seq.master.records[i].tick <= tick; ++i)
        if (metatypeof(seq.master.records[i]) == metatempo) return seq.master.records[i].tick;
    return seq.endtick;
}

} // namespace mmlscribe
