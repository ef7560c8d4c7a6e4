/*
 * Pairs note-offs with note-ons through a linked queue per key, and hands notes to numbered
 * voices. A pairing opens with beginlist, passes its events through beginnote and endnote in list
 * order, and closes with endsounding; stepbychannel takes a single event and leaves opening and
 * closing to its caller. Voices are a separate state, the pool: clearvoices empties it, and
 * takevoice searches it in a row until it is large enough for the heaps, which then keep it until
 * the next clearvoices.
 */
#include "transform/pairing.h"

#include <algorithm>

#include "model/midi.h"

namespace mmlscribe {

namespace {

using midi::noteoff;
using midi::noteon;
constexpr std::int32_t none = -1;

// Needs a note sounding on key, since the head is used as an index unchecked.
void popsounding(soundingnotes &s, std::size_t key, std::int32_t end) {
    const std::int32_t note = s.head[key];
    s.head[key] = s.next[static_cast<std::size_t>(note)];
    // An emptied queue must lose its tail too, or beginnote would link the next note behind an
    // ended one and leave the head at none.
    if (s.head[key] == none) s.tail[key] = none;
    s.ends[static_cast<std::size_t>(note)] = end;
    --s.live;
}

} // namespace

soundingnotes::soundingnotes(std::size_t keys) : head(keys, none), tail(keys, none), lowkey(keys) {}

void beginlist(soundingnotes &s) {
    s.ends.clear();
    s.next.clear();
    if (s.live != 0) { // left by a list that failed
        std::fill(s.head.begin(), s.head.end(), none);
        std::fill(s.tail.begin(), s.tail.end(), none);
        s.live = 0;
    }
    // An empty range: the first key begun sets both bounds through min and max.
    s.lowkey = s.head.size();
    s.highkey = 0;
}

std::int32_t beginnote(soundingnotes &s, std::size_t key, std::int32_t tick) {
    const auto note = static_cast<std::int32_t>(s.ends.size());
    // The onset stands in for the end while the note sounds, for endnote to compare with.
    s.ends.push_back(tick);
    s.next.push_back(none);
    if (s.tail[key] == none)
        s.head[key] = note;
    else
        s.next[static_cast<std::size_t>(s.tail[key])] = note;
    s.tail[key] = note;
    ++s.live;
    s.lowkey = std::min(s.lowkey, key);
    s.highkey = std::max(s.highkey, key + 1);
    return note;
}

std::int32_t endnote(soundingnotes &s, std::size_t key, std::int32_t tick, bool anytick) {
    const std::int32_t oldest = s.head[key];
    // Only the oldest note is tried: with it begun at 100, a note-off at 90 ends nothing and the
    // note stays queued.
    if (oldest == none || (!anytick && s.ends[static_cast<std::size_t>(oldest)] > tick)) return nonote;
    popsounding(s, key, tick);
    return oldest;
}

void endsounding(soundingnotes &s, std::int32_t endtick) {
    for (std::size_t key = s.lowkey; s.live != 0 && key < s.highkey; ++key)
        while (s.head[key] != none)
            popsounding(s, key, endtick);
    s.lowkey = s.head.size();
    s.highkey = 0;
}

void pairbynumber(const eventlist &list, std::int32_t endtick, soundingnotes &sounding,
                  std::vector<std::uint32_t> &codes) {
    beginlist(sounding);
    codes.resize(list.count);
    for (std::size_t i = 0; i < list.count; ++i) {
        const eventrecord &event = list.records[i];
        if (event.kind == noteon) {
            beginnote(sounding, event.type, event.tick);
            codes[i] = beginsnote;
        } else if (event.kind == noteoff) {
            const std::int32_t ended = endnote(sounding, event.type, event.tick);
            // An ordinal is below 2^31, so it can't collide with the three codes at the top of the
            // range.
            codes[i] = ended == nonote ? endsnothing : static_cast<std::uint32_t>(ended);
        } else {
            codes[i] = othercode;
        }
    }
    endsounding(sounding, endtick);
}

std::uint64_t pairbychannel(const midiseq &seq, const eventlist &list, soundingnotes &sounding,
                            std::vector<channelnote> &notes) {
    notes.clear();
    beginlist(sounding);
    channeltracker channel;
    std::uint64_t leftout = 0;
    for (std::size_t i = 0; i < list.count; ++i) {
        const eventrecord &r = list.records[i];
        const std::int32_t kind = kindof(r);
        if (kind == midi::systemevent || metatypeof(r) >= 0) continue;
        // The tracker must see messages that are not notes too, as a later note under running
        // status takes its channel from them.
        const std::int32_t ch = channel.of(seq.image, r);
        if (!isnoteevent(r)) continue;
        if (!databytesinrange(seq.image, r)) {
            leftout += kind == noteon ? 1 : 0;
            continue;
        }
        // Both factors are in range here: channel 9 with note 36 gives 9 x 128 + 36 = 1188.
        const std::size_t key = static_cast<std::size_t>(ch) * 128 + r.type;
        if (kind == noteon) {
            const unsigned char velocity = seq.image.data()[dataoffset(r) + 1];
            // Begun and pushed together, so that an index into notes is also the note's ordinal in
            // sounding.ends.
            beginnote(sounding, key, r.tick);
            notes.push_back({r.tick, r.type, velocity, static_cast<std::uint8_t>(ch)});
        } else {
            endnote(sounding, key, r.tick);
        }
    }
    endsounding(sounding, seq.endtick);
    return leftout;
}

notestep stepbychannel(soundingnotes &sounding, const eventrecord &r, std::int32_t channel) {
    notestep step;
    if (!isnoteevent(r)) return step;
    // The note byte is not checked here, hence 256 keys a channel: with 128, note 130 of channel 0
    // would share a key with note 2 of channel 1.
    const std::size_t key = static_cast<std::size_t>(channel) * 256 + r.type;
    if (kindof(r) == noteon)
        step.began = beginnote(sounding, key, r.tick);
    else
        step.ended = endnote(sounding, key, r.tick, true);
    return step;
}

void clearvoices(voicepool &pool) {
    pool.busyuntil.clear();
    pool.heaps = false;
    pool.freevoices = {};
    pool.busyvoices = {};
}

namespace {

// The voice of a note while voices are searched in a row: the lowest free
// at onset, or none.
std::int32_t lowestfree(voicepool &pool, std::int64_t onset) {
    std::int32_t v = none;
    for (std::size_t u = 0; u < pool.busyuntil.size(); ++u) {
        std::int64_t &until = pool.busyuntil[u];
        if (until > onset) continue;
        if (v == none) v = static_cast<std::int32_t>(u);
        // With keepfree the search goes on to mark the other free voices. With ends 10 and 20,
        // onset 20 picks voice 0 and marks both, so a later note at 15 still finds voice 1 free.
        if (!pool.keepfree) break;
        until = keptfree;
    }
    return v;
}

std::int32_t takefromheaps(voicepool &pool, std::int64_t onset, std::int64_t end) {
    while (!pool.busyvoices.empty() && pool.busyvoices.top().first <= onset) {
        pool.freevoices.push(pool.busyvoices.top().second);
        pool.busyvoices.pop();
    }
    std::int32_t v;
    if (pool.freevoices.empty()) {
        v = static_cast<std::int32_t>(pool.busyuntil.size());
        // On the heaps busyuntil only grows, to number the voices; the end of a reused voice goes
        // to busyvoices alone.
        pool.busyuntil.push_back(end);
    } else {
        v = pool.freevoices.top();
        pool.freevoices.pop();
    }
    pool.busyvoices.emplace(end, v);
    return v;
}

// A new voice for a note to end, numbered after the others; the heaps take
// over the pool once it holds manyvoices.
std::int32_t addvoice(voicepool &pool, std::int64_t end) {
    const auto v = static_cast<std::int32_t>(pool.busyuntil.size());
    pool.busyuntil.push_back(end);
    if (pool.busyuntil.size() < manyvoices) return v;
    // From here on the heaps hold the pool. Every other voice is busy, or
    // it would have taken the note.
    pool.heaps = true;
    for (std::size_t u = 0; u < pool.busyuntil.size(); ++u)
        pool.busyvoices.emplace(pool.busyuntil[u], static_cast<std::int32_t>(u));
    return v;
}

} // namespace

std::int32_t takevoice(voicepool &pool, std::int64_t onset, std::int64_t end) {
    if (pool.heaps) return takefromheaps(pool, onset, end);
    const std::int32_t v = lowestfree(pool, onset);
    if (v == none) return addvoice(pool, end);
    // Replaces the keptfree mark that lowestfree may have just left on this voice.
    pool.busyuntil[static_cast<std::size_t>(v)] = end;
    return v;
}

// The list belongs to the pool and is overwritten by the next call; it is empty once the heaps are
// in use.
const std::vector<std::int32_t> &freevoicesat(voicepool &pool, std::int64_t onset) {
    pool.offered.clear();
    visitfreevoices(pool, onset, [&](std::int32_t v) {
        pool.offered.push_back(v);
        return true;
    });
    return pool.offered;
}

} // namespace mmlscribe
