#include "model/model.h"

#include <new>

#include "diag/diag.h"

namespace mmlscribe {

namespace {

constexpr std::size_t firstchunk = 1024;
constexpr std::size_t largestchunk = 1 << 16;

eventslot *takeslot(eventarena &arena) {
    if (arena.used == arena.capacity) {
        // Chunks grow geometrically up to a fixed size, so a small file stays
        // small and a large one costs few allocations.
        std::size_t size = arena.capacity == 0 ? firstchunk : arena.capacity * 2;
        if (size > largestchunk) size = largestchunk;
        try {
            arena.chunks.push_back(std::make_unique_for_overwrite<eventslot[]>(size));
        } catch (const std::bad_alloc &) {
            fail(msg::nomemnewmidichlist);
        }
        arena.capacity = size;
        arena.used = 0;
    }
    return &arena.chunks.back()[arena.used++];
}

} // namespace

std::unique_ptr<midiseq> newmidiseq(std::int32_t listcount) {
    std::unique_ptr<midiseq> seq;
    try {
        seq = std::make_unique<midiseq>();
        std::size_t count = listcount > 0 ? static_cast<std::size_t>(listcount) : 0;
        seq->heads.resize(count);
        seq->cursors.resize(count);
    } catch (const std::bad_alloc &) {
        fail(msg::nomemnewmidiseq);
    }
    seq->listcount = listcount;
    seq->endtick = 0;
    for (std::size_t i = 0; i < seq->heads.size(); ++i) {
        eventnode *sentinel = newmidichlist(*seq);
        seq->heads[i] = sentinel;
        seq->cursors[i] = sentinel;
    }
    eventnode *master = newmidichlist(*seq);
    seq->masterhead = master;
    seq->mastercursor = master;
    return seq;
}

eventnode *newmidichlist(midiseq &seq) {
    eventslot *slot = takeslot(seq.arena);
    slot->node.event = &slot->event;
    slot->node.next = nullptr;
    return &slot->node;
}

midievent *newmidievent(midiseq &seq) { return &takeslot(seq.arena)->event; }

midievent *appendevent(midiseq &seq, std::int32_t list) {
    eventnode *node = newmidichlist(seq);
    eventnode *&tail = list < 0 ? seq.mastercursor : seq.cursors[static_cast<std::size_t>(list)];
    tail->next = node;
    tail = node;
    return node->event;
}

} // namespace mmlscribe
