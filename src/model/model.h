// The in-memory form of a Standard MIDI File: channel lists and a master
// list of events, each a singly linked chain that starts with a sentinel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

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

struct eventnode {
    midievent *event;
    eventnode *next;
};

// Nodes come in pairs with their event record, carved from large chunks so
// that an event costs no heap allocation of its own.
struct eventslot {
    eventnode node;
    midievent event;
};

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

// Free slots of one list, taken in order (see groupevents).
struct eventrun {
    eventslot *nextslot = nullptr;
    eventslot *endslot = nullptr;
};

struct eventarena {
    std::vector<hugeblock> chunks;
    std::size_t chunkbytes = 0;    // size of the newest chunk
    eventslot *nextslot = nullptr; // next free slot of the newest chunk
    eventslot *endslot = nullptr;  // one past its last slot
    // Empty, or after groupevents one run per list, the master list first.
    std::vector<eventrun> runs;
};

struct midiseq {
    std::int32_t listcount = 0;
    std::int32_t endtick = 0;
    std::int32_t division = 0;
    std::vector<eventnode *> heads;   // sentinel of each channel list
    std::vector<eventnode *> cursors; // tail while reading, next unwritten event while writing
    eventnode *masterhead = nullptr;
    eventnode *mastercursor = nullptr;

    eventarena arena;
    fileimage image;
};

// Each constructor returns a usable object or ends the run with the
// allocation-failure diagnostic of the operation.
std::unique_ptr<midiseq> newmidiseq(std::int32_t listcount);
eventnode *newmidichlist(midiseq &seq);
midievent *newmidievent(midiseq &seq);

// The slow paths of taking a slot: the first slot of a new arena chunk, and
// the first of a new run for a list.
eventslot *newarenachunk(eventarena &arena);
eventslot *neweventrun(eventarena &arena, eventrun &run);

// From now on each list takes its slots from the arena in runs of a fixed
// number, so that the nodes of a list lie together in memory even when the
// lists are appended in turns (the 16 channel lists of a single-track file):
// the writers walk one list at a time. A run's unused slots are lost, a few
// KiB per list at most.
void groupevents(midiseq &seq);

// Appends a new node (with its event) at the tail that cursors[list] holds, or
// at mastercursor for a list of -1, and returns its event for the caller to fill.
// Inline: the reader calls it for every event.
inline midievent *appendevent(midiseq &seq, std::int32_t list) {
    eventarena &arena = seq.arena;
    eventslot *slot;
    if (arena.runs.empty()) {
        slot = arena.nextslot;
        if (slot != arena.endslot)
            ++arena.nextslot;
        else
            slot = newarenachunk(arena);
    } else {
        eventrun &run = arena.runs[static_cast<std::size_t>(list + 1)];
        slot = run.nextslot;
        if (slot != run.endslot)
            ++run.nextslot;
        else
            slot = neweventrun(arena, run);
    }
    ::new (static_cast<void *>(slot)) eventslot;
    slot->node.event = &slot->event;
    slot->node.next = nullptr;
    eventnode *&tail = list < 0 ? seq.mastercursor : seq.cursors[static_cast<std::size_t>(list)];
    tail->next = &slot->node;
    tail = &slot->node;
    return &slot->event;
}

// The first event node of a list (the node after its sentinel), or null.
inline eventnode *firstevent(const midiseq &seq, std::int32_t list) {
    return seq.heads[static_cast<std::size_t>(list)]->next;
}
inline eventnode *firstmasterevent(const midiseq &seq) { return seq.masterhead->next; }

} // namespace mmlscribe
