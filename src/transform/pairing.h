// Note pairing and voices, for every stage that needs them: which note-off
// ends which note-on, and which voice each note goes to. The voice split
// (/V), the score of /M and the summary all take their notes from here.
//
// The three read a list's notes in their own ways, each for what it needs:
//  - the voice split keys a note by its note number alone, whatever its
//    channel, and takes every note event (a damaged file may carry a note
//    number of 128 or more);
//  - the score keys a note by its channel and number, and leaves out a note
//    event with a data byte of 128 or more, which no command can hold;
//  - the summary keys a note by its channel and number, takes every note
//    event, and lets a note-off end a note that begins after it (which only
//    a track whose ticks pass 2^31 has).
// In every one a note-off ends the oldest sounding note of its key, and a
// note that nothing ends lasts to the end of the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <queue>
#include <utility>
#include <vector>

#include "model/midi.h"
#include "model/model.h"

namespace mmlscribe {

inline constexpr std::int32_t nonote = -1;

// The notes sounding in a list, per key, as singly linked queues of note
// ordinals, oldest first (the note-ons of a list are numbered in list order).
// Every queue is empty again once the list's last notes are ended, so a
// layout of many short lists does not clear them for each.
struct soundingnotes {
    explicit soundingnotes(std::size_t keys);
    std::vector<std::int32_t> ends;       // per note: its onset while it sounds, then the tick it ends at
    std::vector<std::int32_t> head, tail; // per key
    std::vector<std::int32_t> next;       // per note
    std::size_t live = 0;                 // notes in the queues
    std::size_t lowkey = 0, highkey = 0;  // the keys begun in the list lie from low to below high
};

// Starts a list: no note yet.
void beginlist(soundingnotes &s);

// A note-on of key at tick: its ordinal.
std::int32_t beginnote(soundingnotes &s, std::size_t key, std::int32_t tick);

// A note-off of key at tick: ends the oldest sounding note of its key when
// that began no later than it (in a list in tick order, always), or, with
// anytick, whenever it began. The ordinal of the note it ends, or nonote.
std::int32_t endnote(soundingnotes &s, std::size_t key, std::int32_t tick, bool anytick = false);

// Every note still sounding lasts to endtick; the queues are left empty.
void endsounding(soundingnotes &s, std::int32_t endtick);

// The pairing of a list for the voice split: the ends of its notes in
// sounding.ends, and per record in codes what it is: beginsnote, othercode,
// or a note-off's code, the ordinal of the note it ends or endsnothing.
inline constexpr std::uint32_t endsnothing = ~std::uint32_t{0};
inline constexpr std::uint32_t beginsnote = endsnothing - 1;
inline constexpr std::uint32_t othercode = endsnothing - 2;
void pairbynumber(const eventlist &list, std::int32_t endtick, soundingnotes &sounding,
                  std::vector<std::uint32_t> &codes);

// The keys of pairbynumber: any note number byte.
inline constexpr std::size_t numberkeys = 256;

// The MIDI channel of each channel message of a list, from its status byte:
// the byte before its data bytes when it has one of its own, else (running
// status) the status of the message before it in the same track, which the
// list holds in order. A meta or system event in between sets no channel,
// since a running status after it would make a message of that kind.
struct channeltracker {
    std::int32_t channel = 0;
    std::int32_t of(const fileimage &image, const eventrecord &r) {
        const std::size_t at = dataoffset(r);
        if (at > 0 && image.data()[at - 1] >= 0x80) channel = image.data()[at - 1] & 0x0F;
        return channel;
    }
};

// Whether every data byte of a channel message is a data byte (below 128):
// a damaged file may carry others, which no command can hold. (Inline, as
// the pairings ask it of every event.)
inline bool databytesinrange(const fileimage &image, const eventrecord &r) {
    const unsigned char *data = image.data() + dataoffset(r);
    const std::int32_t length = channeldatalength(kindof(r));
    for (std::int32_t i = 0; i < length; ++i)
        if (data[i] >= 0x80) return false;
    return true;
}

// Whether a record is a note-on or a note-off, which the pairing takes.
inline bool isnoteevent(const eventrecord &r) {
    const std::int32_t kind = kindof(r);
    return kind == midi::noteon || kind == midi::noteoff;
}

// A note of the score, in order of note-ons; it ends at the tick of its
// ordinal in sounding.ends.
struct channelnote {
    std::int32_t on;
    std::uint8_t pitch;
    std::uint8_t velocity;
    std::uint8_t channel;
};

// The pairing of a list for the score: how many note-ons it leaves out.
std::uint64_t pairbychannel(const midiseq &seq, const eventlist &list, soundingnotes &sounding,
                            std::vector<channelnote> &notes);

// The keys of pairbychannel.
inline constexpr std::size_t channelkeys = 16 * 128;

// One channel message of channel in the summary's walk over a list: the
// note it begins, or the note it ends, or neither.
struct notestep {
    std::int32_t began = nonote;
    std::int32_t ended = nonote;
};
notestep stepbychannel(soundingnotes &sounding, const eventrecord &r, std::int32_t channel);

// The keys of stepbychannel.
inline constexpr std::size_t summarykeys = 16 * 256;

// The voices of a list while its notes are assigned, in order of onset. A
// voice is busy from the onset of a note until its end, and free from then
// on until it takes a note; a note goes to the lowest-numbered voice free at
// its onset, a new one when none is free. Few voices are searched in a row;
// from manyvoices on, two heaps take over: the free voices by number, the
// busy ones by the end of their note. A caller that chooses among the free
// voices itself (visitfreevoices, holdvoice) does so while they are searched in a row;
// on the heaps the lowest free voice takes the note, so that a note costs
// the same however many voices sound.
struct voicepool {
    // Whether a voice found free at an onset stays free for a later note of
    // an earlier onset (of a list whose ticks pass 2^31) rather than being
    // judged again. The heaps keep a voice free either way.
    bool keepfree = true;

    std::vector<std::int64_t> busyuntil; // per voice: the end of its note, or keptfree
    bool heaps = false;
    std::priority_queue<std::int32_t, std::vector<std::int32_t>, std::greater<>> freevoices;
    std::priority_queue<std::pair<std::int64_t, std::int32_t>,
                        std::vector<std::pair<std::int64_t, std::int32_t>>, std::greater<>>
        busyvoices;                    // (end of its note, voice)
    std::vector<std::int32_t> offered; // the free voices handed to a chooser
};

inline constexpr std::size_t manyvoices = 32;

// A voice found free at an onset and kept free (keepfree): free at every
// onset from then on.
inline constexpr std::int64_t keptfree = INT64_MIN;

// Starts a list: no voice yet (the policy is kept).
void clearvoices(voicepool &pool);

// The voice of a note from onset to end (on the axis its voices are judged
// on); a new voice is numbered after the others.
std::int32_t takevoice(voicepool &pool, std::int64_t onset, std::int64_t end);

// Calls visit(voice) for the voices free at onset, lowest first, while the
// pool searches them in a row (none on the heaps), until visit returns
// false: the voices after that one are not visited (nor, with keepfree,
// kept free).
template <typename Visit> void visitfreevoices(voicepool &pool, std::int64_t onset, Visit &&visit) {
    if (pool.heaps) return;
    std::int64_t *until = pool.busyuntil.data();
    const std::size_t count = pool.busyuntil.size();
    const bool keep = pool.keepfree;
    for (std::size_t u = 0; u < count; ++u) {
        if (until[u] > onset) continue;
        if (keep) until[u] = keptfree;
        if (!visit(static_cast<std::int32_t>(u))) return;
    }
}

// The voices free at onset, lowest first, as visitfreevoices visits them.
const std::vector<std::int32_t> &freevoicesat(voicepool &pool, std::int64_t onset);

// Gives a note from onset to end to voice when that is free at onset (one
// that visitfreevoices visits), else to the voice takevoice gives it.
inline std::int32_t holdvoice(voicepool &pool, std::int32_t voice, std::int64_t onset, std::int64_t end) {
    const auto v = static_cast<std::size_t>(voice);
    if (pool.heaps || voice < 0 || v >= pool.busyuntil.size() || pool.busyuntil[v] > onset)
        return takevoice(pool, onset, end);
    pool.busyuntil[v] = end;
    return voice;
}

// The voice of a note as takevoice gives it, except that choose(free) picks
// among the voices free at its onset, given lowest first and never empty,
// while they are searched in a row: one of them, or nonote for the voice
// takevoice would give.
template <typename Choose>
std::int32_t takechosenvoice(voicepool &pool, std::int64_t onset, std::int64_t end, Choose &&choose) {
    const std::vector<std::int32_t> &free = freevoicesat(pool, onset);
    return holdvoice(pool, free.empty() ? nonote : choose(free), onset, end);
}

// How many voices the list's notes took so far.
inline std::size_t voicecount(const voicepool &pool) { return pool.busyuntil.size(); }

} // namespace mmlscribe
