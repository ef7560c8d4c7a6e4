// The in-memory form of a Standard MIDI File: channel lists and a master
// list of events, each an array of compact records in file order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "model/midi.h"

namespace mmlscribe {

struct midievent {
    std::int32_t kind;     // 0 note off ... 6 pitch bend, 7 system or meta
    std::int32_t metatype; // meta type 0..255, or -1 for any other event
    std::int32_t tick;     // absolute tick within the event's track
    std::int32_t length;   // number of data bytes
    // The data bytes. They point into the file image the sequence owns, so
    // reading costs no copy; null only for a meta event of length <= 0.
    const unsigned char *data;
};

// One event as a list stores it: 12 bytes, so that the writers walk a list
// as one stream of memory, and a large file's lists take little memory
// (which the system must clear before the reader fills it). The bytes stay
// in the file image, at an offset of 48 bits: a channel message's data
// bytes, whose number its kind gives, or a system event's length quantity,
// which its data bytes follow. A note keeps its note number beside its
// kind, so that the track writer never needs the image for a note.
struct eventrecord {
    std::int32_t tick;
    std::uint32_t offsetlow; // offset of the event's bytes in the file image
    std::uint16_t offsethigh;
    std::uint8_t kind; // the kind (0..7), with metaflag for a meta event; nokind for none
    std::uint8_t type; // meta type of a meta event, first data byte of a note, else 0
};
static_assert(sizeof(eventrecord) == 12);

constexpr std::uint8_t metaflag = 8;
constexpr std::uint8_t nokind = 0xFF;
// The kind byte of a note-off that the voice split paired with the note it
// ends: it ends that note even at the note's own onset tick, which a note-off
// of the file does not. Its kind is still 0.
constexpr std::uint8_t pairednoteoff = 0x10;

inline std::int32_t kindof(const eventrecord &r) { return r.kind & 7; }
inline std::int32_t metatypeof(const eventrecord &r) { return (r.kind & metaflag) != 0 ? r.type : -1; }
inline std::size_t dataoffset(const eventrecord &r) {
    return static_cast<std::size_t>((std::uint64_t{r.offsethigh} << 32) | r.offsetlow);
}

// A block of raw memory from newhugeblock, given back by the deleter.
struct hugeblockfree {
    std::size_t bytes = 0;
    bool mapped = false; // mapped by the platform rather than from operator new
    void operator()(unsigned char *block) const noexcept;
};
using hugeblock = std::unique_ptr<unsigned char[], hugeblockfree>;

// Raw memory of at least bytes, or null when there is none, of which the
// first hugepart bytes are backed by huge pages where the platform has them:
// on Linux the block is then mapped 2 MiB-aligned and the whole 2 MiB pages
// within hugepart are marked for transparent huge pages, which turns the 512
// page faults of every 2 MiB first touched into one. A huge page is resident
// whole once touched, so hugepart should be memory that will be filled.
// Elsewhere, and for a hugepart below 2 MiB, it is plain operator new. Pages
// never touched are never resident either way.
hugeblock newhugeblock(std::size_t bytes, std::size_t hugepart);

// The whole input file, which event data points into: the vector it was
// handed over in, or a block of its own that the reader filled without
// clearing it first. Compares equal to a vector of the same bytes.
struct fileimage {
    std::vector<unsigned char> vector;
    hugeblock block;
    const unsigned char *first = nullptr;
    std::size_t count = 0;

    using const_iterator = const unsigned char *;
    const unsigned char *data() const { return first; }
    std::size_t size() const { return count; }
    const_iterator begin() const { return first; }
    const_iterator end() const { return first + count; }
};

bool operator==(const fileimage &image, const std::vector<unsigned char> &bytes);

// The records of one list, in list order. Storage that is never touched
// costs address space only.
struct eventlist {
    hugeblock block;
    eventrecord *records = nullptr;
    std::size_t count = 0;
    std::size_t capacity = 0;
};

// The voice lists of a sequence that the voice split (/V) made: list
// filelists + j is voice voice[j] (1, 2, ...) of channel list owner[j].
// Voice 0 of every list is the list itself, under its own number. Empty for
// a sequence as read.
struct voicemap {
    std::int32_t filelists = 0;
    std::vector<std::int32_t> owner;
    std::vector<std::int32_t> voice;
};

// Made once by the reader (or by a transform, from the sequence it was
// given), and only read from then on: what the writers have taken from it
// is their own state.
struct midiseq {
    std::int32_t listcount = 0;
    std::int32_t endtick = 0;
    std::int32_t division = 0;
    // The data bytes of the system and meta events as read (which the output
    // limit counts); 0 in a sequence a transform made.
    std::uint64_t databytes = 0;
    std::vector<eventlist> lists; // the channel lists
    eventlist master;
    voicemap voices;

    fileimage image;
    // Blocks of records that lists without a block of their own point into
    // (tracks read one after the other into one block).
    std::vector<hugeblock> arenas;
};

// Returns a usable sequence with listcount empty channel lists, or ends the
// run with the allocation-failure diagnostic.
std::unique_ptr<midiseq> newmidiseq(std::int32_t listcount);

// Makes room for exactly count records in an empty list; the records are
// left unset. Ends the run with the allocation-failure diagnostic when there
// is no memory.
void reserveevents(eventlist &list, std::size_t count);

// The record of an event whose bytes lie at offset in the image: the data
// bytes of a channel message (kinds 0 to 6), the length quantity of a
// system or meta event (kind 7).
inline eventrecord recordof(std::int32_t kind, std::int32_t metatype, std::int32_t tick, std::size_t offset,
                            std::uint8_t first) {
    eventrecord r;
    r.tick = tick;
    r.offsetlow = static_cast<std::uint32_t>(offset);
    r.offsethigh = static_cast<std::uint16_t>(std::uint64_t{offset} >> 32);
    if (metatype >= 0) {
        r.kind = static_cast<std::uint8_t>(kind | metaflag);
        r.type = static_cast<std::uint8_t>(metatype);
    } else {
        r.kind = static_cast<std::uint8_t>(kind);
        r.type = kind <= midi::noteon ? first : 0;
    }
    return r;
}

// The data bytes of a channel message of a kind: one for a program change
// and channel pressure, two for every other.
inline std::int32_t channeldatalength(std::int32_t kind) {
    return kind == midi::programchange || kind == midi::channelpressure ? 1 : 2;
}

// The event of a record as the renderings read it. A system event's length
// is its quantity read again, as the reader read it (bits past the 32nd
// lost); the reader has checked that it lies within the image.
inline midievent eventof(const fileimage &image, const eventrecord &r) {
    const std::int32_t kind = kindof(r);
    const std::int32_t metatype = metatypeof(r);
    const unsigned char *at = image.data() + dataoffset(r);
    if (kind != midi::systemevent) return midievent{kind, metatype, r.tick, channeldatalength(kind), at};
    const unsigned char *const end = image.data() + image.size();
    std::uint32_t value = 0;
    unsigned char byte = 0x80;
    while ((byte & 0x80) != 0 && at != end) {
        byte = *at++;
        value = (value << 7) | (byte & 0x7Fu);
    }
    const auto length = static_cast<std::int32_t>(value);
    return midievent{kind, metatype, r.tick, length, metatype >= 0 && length <= 0 ? nullptr : at};
}

// Appends an event, copying its data bytes to the end of the image: for
// sequences built by hand. list -1 is the master list.
void appendevent(midiseq &seq, std::int32_t list, const midievent &event);

inline eventlist &listof(midiseq &seq, std::int32_t list) {
    return list < 0 ? seq.master : seq.lists[static_cast<std::size_t>(list)];
}

} // namespace mmlscribe
