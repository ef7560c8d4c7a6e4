#include "read/smf.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "diag/diag.h"
#include "model/midi.h"
#include "model/threads.h"

namespace mmlscribe {

namespace {

constexpr std::uint32_t mthd = 0x4D546864; // "MThd" as a big-endian number
constexpr std::uint32_t mtrk = 0x4D54726B; // "MTrk"
using midi::metastatus;

// The file image and the position of the next byte to take from it. Every
// byte taken is bounds-checked against size; running past it ends the run
// with the early-end diagnostic.
struct smfinput {
    const unsigned char *data = nullptr;
    std::size_t size = 0;
    std::size_t pos = 0;
};

[[noreturn]] void truncatedtrack(std::int32_t track) {
    fail(join(msg::truncatedtrack, decimal(track), "\n"));
}

// The count bytes at in.pos as one big-endian number; the caller has checked
// that they are there.
std::uint32_t bigendian(smfinput &in, std::size_t count) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < count; ++i)
        value = value << 8 | in.data[in.pos + i];
    in.pos += count;
    return value;
}

std::uint32_t headerfield(smfinput &in, std::size_t count) {
    if (in.size - in.pos < count) fail(msg::truncatedheader);
    return bigendian(in, count);
}

std::uint32_t trackfield(smfinput &in, std::size_t count, std::int32_t track) {
    if (in.size - in.pos < count) truncatedtrack(track);
    return bigendian(in, count);
}

// The warning for a quantity of more than three bytes.
void longquantity(std::int32_t value) { warn(join(msg::longquantity, decimal(value), "\n")); }

// Where a track's events go: slot 0 is the master list, slot 1 + c the
// channel list of channel c of a single-track file, slot 1 the track's own
// list in a file of any other track count.
constexpr std::size_t slots = 17;

// What the decoder met in an event, besides the event itself: the
// quantities longer than three bytes, which the filling pass warns of (its
// delta time, its length), and the fault at which the track stops, when the
// event's bytes end early or it has no status to run on. One byte, so that
// an event without any costs one test.
constexpr unsigned char longdelta = 1, longlength = 2;
constexpr unsigned char truncated = 4;       // the bytes end inside the event
constexpr unsigned char norunningstatus = 8; // a data byte where the track's first status byte belongs
constexpr unsigned char faults = truncated | norunningstatus;
// A system or meta event with data bytes, which the output limit counts.
constexpr unsigned char withdata = 16;

// One event as the decoder reads it from a track: the bytes of its record
// (but the tick, which is the state's) and the slot it goes to, unless it is
// a fault; the values of its long quantities.
struct trackevent {
    std::size_t offset;      // of the record's bytes in the image
    std::uint8_t kind, type; // the record's kind and type bytes (recordof)
    std::size_t slot;
    unsigned char met; // longdelta, longlength, truncated, norunningstatus, withdata
    std::int32_t delta;
    std::int32_t length;
};

// Where a pass over a track stands between two events: the running tick
// sum, the running status and the slot it sends channel events to.
struct scanstate {
    std::uint32_t tick = 0; // running sum; may wrap, converted for each event
    int status = -1;        // last status byte of this track; none yet
    std::size_t slot = 1;
};

// The bytes of one track chunk: the file image up to end, in which the
// chunk's events begin before stop (an event may run past it). track is -1
// for the one track of a single-track file, otherwise the chunk's index.
struct trackbytes {
    const unsigned char *bytes;
    std::size_t end;
    std::size_t stop;
    std::int32_t track;
};

// A variable-length quantity at pos, or false where the bytes end inside it.
// One of more than three bytes adds flag to what the event met.
inline bool readquantity(const unsigned char *bytes, std::size_t end, std::size_t &pos, std::int32_t &result,
                         trackevent &event, unsigned char flag) {
    std::uint32_t value = 0; // bits shifted past bit 31 are lost, without signed overflow
    const std::size_t first = pos;
    unsigned char byte;
    do {
        if (pos == end) return false;
        byte = bytes[pos++];
        value = (value << 7) | (byte & 0x7Fu);
    } while (byte & 0x80);
    result = static_cast<std::int32_t>(value);
    if (pos - first > 3) event.met |= flag;
    return true;
}

// The rest of a meta event after its status: the type byte, the length and
// the data bytes, which must all be there. The record points at the length.
inline bool decodemeta(const trackbytes &t, std::size_t &pos, trackevent &event) {
    if (pos == t.end) return false;
    const std::int32_t metatype = t.bytes[pos++];
    const std::size_t lengthat = pos;
    if (!readquantity(t.bytes, t.end, pos, event.length, event, longlength)) return false;
    const std::int32_t size = event.length;
    if (size > 0) {
        if (static_cast<std::size_t>(size) > t.end - pos) return false;
        pos += static_cast<std::size_t>(size);
        event.met |= withdata;
    }
    event.offset = lengthat;
    event.kind = midi::systemevent | metaflag;
    event.type = static_cast<std::uint8_t>(metatype);
    event.slot = t.track <= 0 ? 0 : 1;
    return true;
}

// The rest of a channel message or a system event of the running kind: the
// data bytes of a channel message of fixed size, or the length quantity and
// the data of a system event, which must all be there. The record points at
// the channel message's data bytes, or at the system event's length.
inline bool decodechannel(const trackbytes &t, std::size_t &pos, std::int32_t kind, std::size_t slot,
                          trackevent &event) {
    const std::size_t recordat = pos;
    std::int32_t size;
    if (kind != midi::systemevent) [[likely]] {
        size = channeldatalength(kind);
    } else {
        if (!readquantity(t.bytes, t.end, pos, event.length, event, longlength)) return false;
        size = event.length;
        // A negative length (a quantity of five or more bytes) can only
        // mean the bytes are not there.
        if (size < 0) return false;
        if (size > 0) event.met |= withdata;
    }
    if (static_cast<std::size_t>(size) > t.end - pos) [[unlikely]]
        return false;
    const std::size_t offset = pos;
    pos += static_cast<std::size_t>(size);
    // A note on with velocity 0 is a note off; the running kind stays 1.
    std::int32_t eventkind = kind;
    unsigned char note = 0;
    if (kind <= midi::noteon) {
        note = t.bytes[offset];
        if (kind == midi::noteon && t.bytes[offset + 1] == 0) eventkind = midi::noteoff;
    }
    event.offset = recordat;
    event.kind = static_cast<std::uint8_t>(eventkind);
    event.type = note;
    event.slot = slot;
    return true;
}

// The longest event that decodecommon takes: a delta time of two bytes, a
// status byte and two data bytes.
constexpr std::size_t longestcommon = 5;

// Most events are a channel message after a delta time of one or two bytes:
// with longestcommon bytes before the end, such an event is decoded here
// without a bound to check. Any other event is left to the general path
// (false), with nothing moved on.
inline bool decodecommon(const trackbytes &t, std::size_t &pos, scanstate &state, trackevent &event) {
    const unsigned char *at = t.bytes + pos;
    std::uint32_t delta = *at++;
    if (delta & 0x80) {
        if (*at & 0x80) return false;
        delta = (delta & 0x7Fu) << 7 | *at++;
    }
    int status = state.status;
    const bool own = (*at & 0x80) != 0;
    if (own) status = *at++;
    // The channel messages' status bytes, 0x80 to 0xEF (none yet is -1).
    if (static_cast<unsigned>(status - 0x80) >= 0x70u) return false;
    state.tick += delta;
    if (own) {
        state.status = status;
        if (t.track < 0) state.slot = 1 + (static_cast<unsigned>(status) & 0x0F);
    }
    const std::int32_t kind = (status >> 4) & 7;
    // A note on with velocity 0 is a note off; the running kind stays 1.
    std::int32_t eventkind = kind;
    unsigned char note = 0;
    if (kind <= midi::noteon) {
        note = at[0];
        if (kind == midi::noteon && at[1] == 0) eventkind = midi::noteoff;
    }
    const auto offset = static_cast<std::size_t>(at - t.bytes);
    pos = offset + static_cast<std::size_t>(channeldatalength(kind));
    event.offset = offset;
    event.kind = static_cast<std::uint8_t>(eventkind);
    event.type = note;
    event.slot = state.slot;
    return true;
}

// The event at pos, from the state between events, which it moves on: its
// delta time, its status byte or the running status, and the rest of it.
// Every byte of the event is checked before it is taken, so an event cut
// short by the end of the bytes is a fault and no record. (A pass keeps the
// result in a local that is not const: the decoder fills it in place, and a
// const one would have to live in memory, which slows the reader a third.)
inline trackevent decodeevent(const trackbytes &t, std::size_t &pos, scanstate &state) {
    trackevent event;
    event.met = 0;
    if (t.end - pos >= longestcommon && decodecommon(t, pos, state, event)) [[likely]]
        return event;
    // Most delta times are a single byte.
    if (pos != t.end && t.bytes[pos] < 0x80) [[likely]] {
        state.tick += t.bytes[pos++];
    } else if (readquantity(t.bytes, t.end, pos, event.delta, event, longdelta)) {
        state.tick += static_cast<std::uint32_t>(event.delta);
    } else {
        event.met |= truncated;
        return event;
    }
    if (pos == t.end) [[unlikely]] {
        event.met |= truncated;
        return event;
    }
    const unsigned char first = t.bytes[pos];
    if (first & 0x80) {
        ++pos;
        state.status = first;
        if (t.track < 0) state.slot = 1 + (first & 0x0F);
    } else if (state.status < 0) [[unlikely]] {
        event.met |= norunningstatus;
        return event;
    }
    // A data byte in status position is left in place: it begins the rest
    // of an event of the running status. The kind is three bits of the
    // status byte, so it is always one the decoder knows.
    bool whole;
    if (state.status == metastatus) [[unlikely]]
        whole = decodemeta(t, pos, event);
    else
        whole = decodechannel(t, pos, (state.status >> 4) & 7, state.slot, event);
    if (!whole) [[unlikely]]
        event.met |= truncated;
    return event;
}

// The warnings of an event, then its fault, as the filling pass reports
// them. (What the event met is taken field by field, so that the event
// itself stays in registers.)
void reportevent(unsigned char met, std::int32_t delta, std::int32_t length, std::int32_t track) {
    if (met & longdelta) longquantity(delta);
    if (met & longlength) longquantity(length);
    if (met & norunningstatus) fail(join(msg::norunningstatus, decimal(track), "\n"));
    if (met & truncated) truncatedtrack(track);
}

// A place in a track that the counting pass marks, for filling passes that
// start there: the position of an event, the state before it and the events
// of each slot before it.
struct trackmark {
    std::size_t pos;
    scanstate state;
    std::size_t counts[slots];
};

// The counting pass over the events of a track from pos: counts the events
// of each slot, up to the first fault, which it leaves to the filling pass
// to report; with marks, it leaves a mark before every markevery-th event.
void countevents(const trackbytes &bytes, std::size_t pos, std::size_t *counts, std::vector<trackmark> *marks,
                 std::size_t markevery) {
    const trackbytes t = bytes; // a copy of its own, which the loop keeps in registers
    scanstate state;
    std::size_t untilmark = markevery;
    do {
        if (marks != nullptr && --untilmark == 0) {
            untilmark = markevery;
            trackmark mark{pos, state, {}};
            std::copy(counts, counts + slots, mark.counts);
            marks->push_back(mark);
        }
        trackevent event = decodeevent(t, pos, state);
        if (event.met & faults) return;
        ++counts[event.slot];
    } while (pos < t.stop);
}

// The filling pass over the events of a track from position, from the state
// given, up to t.stop: writes each record into out (room for the counts)
// and reports every warning and fault. Leaves position after the last
// event and adds the data bytes of its system and meta events to databytes;
// returns the largest tick, from endtick on. With onelist every event goes
// to slot 1, as those of every track but the first of a multi-track file
// do: the loop then keeps that one pointer in a register and no slot at all.
template <bool onelist>
std::int32_t fillevents(const trackbytes &bytes, std::size_t &position, scanstate state, eventrecord **out,
                        std::int32_t endtick, std::uint64_t &databytes) {
    const trackbytes t = bytes; // a copy of its own, which the loop keeps in registers
    std::size_t pos = position;
    std::uint64_t data = 0;
    eventrecord *only = out[1];
    do {
        trackevent event = decodeevent(t, pos, state);
        if (event.met != 0) [[unlikely]] {
            if (event.met & withdata) data += static_cast<std::uint32_t>(event.length);
            if (event.met != withdata) reportevent(event.met, event.delta, event.length, t.track);
        }
        const auto tick = static_cast<std::int32_t>(state.tick);
        if (tick > endtick) endtick = tick;
        // The record as recordof makes it, field by field, which keeps the
        // event in registers.
        eventrecord &record = onelist ? *only++ : *out[event.slot]++;
        record.tick = tick;
        record.offsetlow = static_cast<std::uint32_t>(event.offset);
        record.offsethigh = static_cast<std::uint16_t>(std::uint64_t{event.offset} >> 32);
        record.kind = event.kind;
        record.type = event.type;
    } while (pos < t.stop);
    if (onelist) out[1] = only;
    position = pos;
    databytes += data;
    return endtick;
}

} // namespace

namespace {

#if MMLSCRIBE_THREADS
// What filling one stretch of a track between two marks gave.
struct trackstretch {
    std::string warnings;
    std::optional<failure> fault;
    std::int32_t endtick = 0;
    std::uint64_t databytes = 0;
    std::size_t end = 0;
};

// The filling pass in stretches between the marks, on threads: each starts
// from its mark's state and writes from its mark's counts on, so that the
// records are those of one pass. The warnings of each stretch are kept and
// reported in order, then the fault, which only the last can meet (the
// counting pass marked nothing beyond it).
void fillstretches(const trackbytes &t, std::size_t &position, std::int32_t &endtick,
                   std::uint64_t &databytes, eventrecord *const *out, const std::vector<trackmark> &marks,
                   std::size_t threads) {
    std::vector<trackstretch> stretches(marks.size() + 1);
    std::atomic<std::size_t> next{0};
    auto work = [&]() {
        for (std::size_t k; (k = next.fetch_add(1)) < stretches.size();) {
            trackstretch &stretch = stretches[k];
            std::size_t pos = k == 0 ? position : marks[k - 1].pos;
            const trackbytes stretchbytes{t.bytes, t.end, k < marks.size() ? marks[k].pos : t.stop, t.track};
            eventrecord *at[slots];
            for (std::size_t slot = 0; slot < slots; ++slot)
                at[slot] = out[slot] == nullptr || k == 0 ? out[slot] : out[slot] + marks[k - 1].counts[slot];
            std::string *sink = collectwarnings(&stretch.warnings);
            try {
                stretch.endtick = fillevents<false>(
                    stretchbytes, pos, k == 0 ? scanstate{} : marks[k - 1].state, at, 0, stretch.databytes);
                stretch.end = pos;
            } catch (const failure &f) {
                stretch.fault = f;
            } catch (...) {
                collectwarnings(sink);
                throw;
            }
            collectwarnings(sink);
        }
    };
    workerpool(std::min(threads, stretches.size())).run(work);
    for (trackstretch &stretch : stretches) {
        if (!stretch.warnings.empty()) warn(stretch.warnings);
        if (stretch.fault) throw *stretch.fault;
        if (stretch.endtick > endtick) endtick = stretch.endtick;
        databytes += stretch.databytes;
    }
    position = stretches.back().end;
}
#endif

// Room for the records of the later tracks of a file read on one thread,
// one track after the other in one block that the sequence keeps: such a
// track is stored in one pass straight into its place, and its list points
// there without a block of its own, so that it is neither counted first
// nor copied. The block is mapped for every record the file could hold
// (half its size, as every event takes at least two bytes), but only what
// the tracks fill is ever touched.
class trackarena {
  public:
    trackarena(midiseq &seq, std::size_t filesize) : seq(seq), filesize(filesize) {}

    // Room for every record of a chunk of length bytes, or null where there
    // is no memory for it (the track is then counted and stored on its own).
    eventrecord *roomfor(std::size_t length) {
        if (records == nullptr) {
            if (failed) return nullptr;
            const std::size_t most = mostevents(filesize);
            hugeblock block = most <= SIZE_MAX / sizeof(eventrecord)
                                  ? newhugeblock(most * sizeof(eventrecord), most * sizeof(eventrecord))
                                  : nullptr;
            if (block == nullptr) {
                failed = true;
                return nullptr;
            }
            try {
                seq.arenas.push_back(std::move(block));
            } catch (const std::bad_alloc &) {
                failed = true;
                return nullptr;
            }
            records = reinterpret_cast<eventrecord *>(seq.arenas.back().get());
            capacity = most;
        }
        return mostevents(length) <= capacity - used ? records + used : nullptr;
    }

    // The count records at the room just given are a list's now.
    void take(std::size_t count) { used += count; }

  private:
    // Every event takes at least two bytes (a delta time and a data byte or
    // length) and starts before the chunk's end.
    static std::size_t mostevents(std::size_t length) { return length / 2 + 1; }

    midiseq &seq;
    std::size_t filesize;
    eventrecord *records = nullptr;
    std::size_t capacity = 0;
    std::size_t used = 0;
    bool failed = false;
};

// The events of a track chunk from position (after its header) up to stop:
// first the events of each list are counted, so that each list takes
// exactly the room it needs; then they are stored, and every warning and
// fault reported. With threads, the storing is shared out among them, in
// stretches that the counting marks. With an arena that has room for the
// chunk, a track of its own list (not the first, whose meta events go to
// the master list) is stored there in one pass instead.
void readevents(const unsigned char *bytes, std::size_t end, std::size_t &position, std::size_t stop,
                midiseq &seq, std::int32_t track, std::int32_t &endtick, std::uint64_t &databytes,
                std::size_t threads = 1, std::size_t markevery = 0, trackarena *arena = nullptr) {
    const trackbytes t{bytes, end, stop, track};
    eventrecord *room = arena != nullptr && track > 0 ? arena->roomfor(stop - position) : nullptr;
    if (room != nullptr) {
        eventrecord *out[slots] = {};
        out[1] = room;
        std::size_t pos = position;
        endtick = fillevents<true>(t, pos, scanstate{}, out, endtick, databytes);
        position = pos;
        const auto count = static_cast<std::size_t>(out[1] - room);
        if (count == 0) return;
        arena->take(count);
        eventlist &list = seq.lists[static_cast<std::size_t>(track)];
        list.records = room;
        list.count = list.capacity = count;
        return;
    }
    std::size_t counts[slots] = {};
    std::vector<trackmark> marks;
    countevents(t, position, counts, threads > 1 && markevery > 0 ? &marks : nullptr, markevery);
    eventrecord *out[slots] = {};
    for (std::size_t slot = 0; slot < slots; ++slot) {
        if (counts[slot] == 0) continue;
        const std::size_t index = track < 0 ? slot - 1 : static_cast<std::size_t>(track);
        eventlist &list = slot == 0 ? seq.master : seq.lists[index];
        reserveevents(list, counts[slot]);
        list.count = counts[slot];
        out[slot] = list.records;
    }
#if MMLSCRIBE_THREADS
    if (!marks.empty()) {
        fillstretches(t, position, endtick, databytes, out, marks, threads);
        return;
    }
#endif
    // Every event of a later track goes to the track's own list.
    endtick = track > 0 ? fillevents<true>(t, position, scanstate{}, out, endtick, databytes)
                        : fillevents<false>(t, position, scanstate{}, out, endtick, databytes);
}

} // namespace

namespace {

// Reads the track chunk at in.pos into seq, with threads to share the
// storing of the events out, or an arena for the later tracks. track is -1
// for the one track of a single-track file (events go to the list of their
// channel), otherwise the chunk's 0-based index.
void readtrackon(smfinput &in, midiseq &seq, std::int32_t track, std::size_t threads, std::size_t stretch,
                 trackarena *arena = nullptr) {
    const std::uint32_t type = trackfield(in, 4, track);
    if (type != mtrk) fail(join(msg::notmtrk, lowerhex(type), msg::track, decimal(track), "\n"));
    const auto length = static_cast<std::int32_t>(trackfield(in, 4, track));
    if (length <= 0) return; // no events; nothing of the chunk is read or skipped
    const std::size_t stop = in.pos + static_cast<std::size_t>(length);
    readevents(in.data, in.size, in.pos, stop, seq, track, seq.endtick, seq.databytes, threads, stretch,
               arena);
}

} // namespace

namespace {

// A track chunk where the scan of the chunk headers found it, and what
// reading it on a thread of its own gave.
struct chunkguess {
    std::size_t start;   // its header
    std::size_t stop;    // the end its length gives, where the next is taken to begin
    std::size_t end = 0; // where its last event really ended
    std::int32_t endtick = 0;
    std::uint64_t databytes = 0;
    bool read = false;    // read to its end or to its fault
    std::string warnings; // what it reported, in order
    std::optional<failure> fault;
};

#if MMLSCRIBE_THREADS
// Reads the tracks of a multi-track file from in.pos on, several at a time:
// the chunks are found by their headers alone, on the guess that each ends
// where its length says (so that the next begins there), and each is read
// on a thread, its warnings and its fault kept. Then, in track order, each
// chunk that begins where the previous one really ended is taken, with its
// warnings reported and its fault raised as a sequential read would have;
// from the first one that does not, the rest is read again one track after
// the other. So the diagnostics are the same, byte for byte and in order.
void readtracksparallel(smfinput &in, midiseq &seq, std::int32_t tracks, std::size_t threads) {
    std::vector<chunkguess> chunks;
    std::size_t pos = in.pos;
    for (std::int32_t track = 0; track < tracks; ++track) {
        if (in.size - pos < 8) break;
        smfinput header{in.data, in.size, pos};
        if (bigendian(header, 4) != mtrk) break;
        const auto length = static_cast<std::int32_t>(bigendian(header, 4));
        const std::size_t body = length > 0 ? static_cast<std::size_t>(length) : 0;
        if (body > in.size - header.pos) break;
        chunks.push_back(chunkguess{pos, header.pos + body, 0, 0, 0, false, std::string(), std::nullopt});
        pos = header.pos + body;
    }

    std::atomic<std::size_t> next{0};
    auto work = [&]() {
        for (;;) {
            const std::size_t track = next.fetch_add(1);
            if (track >= chunks.size()) return;
            chunkguess &chunk = chunks[track];
            chunk.end = chunk.start + 8;
            std::string *sink = collectwarnings(&chunk.warnings);
            try {
                if (chunk.stop > chunk.end)
                    readevents(in.data, in.size, chunk.end, chunk.stop, seq, static_cast<std::int32_t>(track),
                               chunk.endtick, chunk.databytes);
                chunk.read = true;
            } catch (const failure &f) {
                chunk.fault = f;
                chunk.read = true;
            } catch (...) {
                // Out of memory, most likely: the sequential read meets it again.
            }
            collectwarnings(sink);
        }
    };
    workerpool(std::min(threads, chunks.size())).run(work);

    std::int32_t track = 0;
    for (; static_cast<std::size_t>(track) < chunks.size(); ++track) {
        chunkguess &chunk = chunks[static_cast<std::size_t>(track)];
        if (chunk.start != in.pos || !chunk.read) break;
        if (!chunk.warnings.empty()) warn(chunk.warnings);
        if (chunk.fault) throw *chunk.fault;
        in.pos = chunk.end;
        if (chunk.endtick > seq.endtick) seq.endtick = chunk.endtick;
        seq.databytes += chunk.databytes;
    }
    // What was read from the first chunk not taken on is read again.
    for (std::size_t later = static_cast<std::size_t>(track); later < chunks.size(); ++later) {
        seq.lists[later] = eventlist{};
        if (later == 0) seq.master = eventlist{};
    }
    trackarena arena(seq, in.size);
    for (; track < tracks; ++track)
        readtrackon(in, seq, track, 1, 0, &arena);
}
#endif

// The checks of the header's first three fields, in the order of the file.
void checktype(std::uint32_t type) {
    if (type != mthd) fail(join(msg::notmthd, lowerhex(type), "\n"));
}

void checkheaderlength(std::uint32_t length) {
    const auto headerlength = static_cast<std::int32_t>(length);
    if (headerlength != 6) fail(join(msg::headersize, decimal(headerlength), "\n"));
}

void checkformat(std::uint32_t format) {
    if (format == 2) fail(msg::format2);
    if (format > 1) fail(join(msg::badformat, decimal(format), "\n"));
}

// Parses the image, which the sequence takes over.
std::unique_ptr<midiseq> readfileimage(fileimage &image, const threadplan &plan) {
    checkinputsize(image.size());
    smfinput in{image.data(), image.size(), 0};
    checktype(headerfield(in, 4));
    checkheaderlength(headerfield(in, 4));
    checkformat(headerfield(in, 2));
    const auto tracks = static_cast<std::int32_t>(headerfield(in, 2));

    auto seq = newmidiseq(tracks == 1 ? 16 : tracks);
    // Moving keeps the bytes where they are, so in.data stays valid.
    seq->image = std::move(image);

    seq->division = static_cast<std::int32_t>(headerfield(in, 2));
    if (seq->division & 0x8000) warn(join(msg::timecode1, decimal(seq->division), msg::timecode2));

    if (tracks == 1) {
        // One chunk: counted on one thread, stored on all.
        readtrackon(in, *seq, -1, parallel(plan, in.size) ? plan.threads : 1, plan.stretch);
#if MMLSCRIBE_THREADS
    } else if (tracks > 1 && parallel(plan, in.size)) {
        readtracksparallel(in, *seq, tracks, plan.threads);
#endif
    } else {
        trackarena arena(*seq, in.size);
        for (std::int32_t track = 0; track < tracks; ++track)
            readtrackon(in, *seq, track, 1, 0, &arena);
    }
    return seq;
}

} // namespace

void checkheader(const unsigned char *bytes, std::size_t size) {
    smfinput in{bytes, size, 0};
    if (size < 4) return;
    checktype(headerfield(in, 4));
    if (size < 8) return;
    checkheaderlength(headerfield(in, 4));
    if (size < 10) return;
    checkformat(headerfield(in, 2));
}

void checkinputsize(std::uint64_t size) {
    if (size > largestinput) fail(msg::inputtoolarge);
}

std::unique_ptr<midiseq> readsmfimage(std::vector<unsigned char> bytes) {
    fileimage image;
    image.first = bytes.data();
    image.count = bytes.size();
    image.vector = std::move(bytes);
    return readfileimage(image, threadplan{});
}

std::unique_ptr<midiseq> readsmf(fileimage image, const threadplan &plan) {
    return readfileimage(image, plan);
}

} // namespace mmlscribe
