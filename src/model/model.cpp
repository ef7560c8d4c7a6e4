#include "model/model.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <utility>

#include "diag/diag.h"

// Huge pages on Linux, but not under AddressSanitizer, which checks only
// memory that comes from the allocator.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MMLSCRIBE_ADDRESSSANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define MMLSCRIBE_ADDRESSSANITIZER 1
#endif
#if defined(__linux__) && !defined(MMLSCRIBE_ADDRESSSANITIZER)
#define MMLSCRIBE_HUGEPAGES 1
#include <sys/mman.h>
#endif

namespace mmlscribe {

namespace {

#if defined(MMLSCRIBE_HUGEPAGES)
// The one piece of platform code of the product: on Linux, large blocks are
// mapped on 2 MiB boundaries and marked for transparent huge pages, which
// turns the 512 page faults of every 2 MiB first touched into one.
constexpr std::size_t hugepage = std::size_t{1} << 21;

std::size_t hugebytes(std::size_t bytes) { return (bytes + hugepage - 1) & ~(hugepage - 1); }

// A mapping of bytes on a 2 MiB boundary, its first hugepart bytes (whole
// 2 MiB pages of them) marked for huge pages.
unsigned char *maphuge(std::size_t bytes, std::size_t hugepart) {
    const std::size_t size = hugebytes(bytes);
    if (size < bytes || size + hugepage < size) return nullptr;
    // One huge page more than needed, trimmed to a 2 MiB boundary: only whole
    // aligned 2 MiB ranges can be huge pages.
    void *mapped = mmap(nullptr, size + hugepage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return nullptr;
    auto *raw = static_cast<unsigned char *>(mapped);
    const std::size_t lead = (hugepage - reinterpret_cast<std::uintptr_t>(raw) % hugepage) % hugepage;
    if (lead > 0) munmap(raw, lead);
    munmap(raw + lead + size, hugepage - lead);
    // Advice only: without huge pages the block works all the same.
    madvise(raw + lead, hugepart & ~(hugepage - 1), MADV_HUGEPAGE);
    return raw + lead;
}
#endif

// Chunks double from 64 KiB (a small file stays small) up to 64 MiB (a large
// one takes few chunks); only the pages written become resident, so the
// unused tail of the newest chunk costs address space only. A huge page,
// though, is resident whole once touched, so only chunks of 8 MiB and more
// take them: those come after more than 200,000 events, and the 8 bytes that
// each of them leaves of the memory aim of 48 cover the unused part of the
// last huge page (less than 2 MiB).
constexpr std::size_t firstchunkbytes = std::size_t{1} << 16;
constexpr std::size_t largestchunkbytes = std::size_t{1} << 26;
constexpr std::size_t firsthugechunkbytes = std::size_t{1} << 23;

// Slots per run of a list after groupevents: 256 slots are 10 KiB, a
// stretch that the writer reads in order.
constexpr std::size_t runslots = 256;

// Makes a new chunk the newest, with all its slots free.
void growarena(eventarena &arena) {
    std::size_t bytes = arena.chunkbytes == 0 ? firstchunkbytes : arena.chunkbytes * 2;
    if (bytes > largestchunkbytes) bytes = largestchunkbytes;
    hugeblock chunk = newhugeblock(bytes, bytes >= firsthugechunkbytes ? bytes : 0);
    if (chunk == nullptr) fail(msg::nomemnewmidichlist);
    auto *first = reinterpret_cast<eventslot *>(chunk.get());
    try {
        arena.chunks.push_back(std::move(chunk));
    } catch (const std::bad_alloc &) {
        fail(msg::nomemnewmidichlist);
    }
    arena.chunkbytes = bytes;
    arena.nextslot = first;
    arena.endslot = first + bytes / sizeof(eventslot);
}

eventslot *takeslot(eventarena &arena) {
    if (arena.nextslot == arena.endslot) growarena(arena);
    return ::new (static_cast<void *>(arena.nextslot++)) eventslot;
}

} // namespace

void hugeblockfree::operator()(unsigned char *block) const noexcept {
#if defined(MMLSCRIBE_HUGEPAGES)
    if (mapped) {
        munmap(block, hugebytes(bytes));
        return;
    }
#endif
    ::operator delete(block);
}

hugeblock newhugeblock(std::size_t bytes, std::size_t hugepart) {
#if defined(MMLSCRIBE_HUGEPAGES)
    if (hugepart >= hugepage) return hugeblock(maphuge(bytes, hugepart), hugeblockfree{bytes, true});
#else
    (void)hugepart;
#endif
    return hugeblock(static_cast<unsigned char *>(::operator new(bytes, std::nothrow)),
                     hugeblockfree{bytes, false});
}

eventslot *newarenachunk(eventarena &arena) {
    growarena(arena);
    return arena.nextslot++;
}

eventslot *neweventrun(eventarena &arena, eventrun &run) {
    if (arena.nextslot == arena.endslot) growarena(arena);
    const auto left = static_cast<std::size_t>(arena.endslot - arena.nextslot);
    run.nextslot = arena.nextslot;
    run.endslot = arena.nextslot + (left < runslots ? left : runslots);
    arena.nextslot = run.endslot;
    return run.nextslot++;
}

void groupevents(midiseq &seq) {
    try {
        seq.arena.runs.assign(seq.heads.size() + 1, eventrun{});
    } catch (const std::bad_alloc &) {
        fail(msg::nomemnewmidichlist);
    }
}

bool operator==(const fileimage &image, const std::vector<unsigned char> &bytes) {
    return std::equal(image.begin(), image.end(), bytes.begin(), bytes.end());
}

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

} // namespace mmlscribe
