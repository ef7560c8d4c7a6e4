#include "model/model.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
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

// A list of at least 2 MiB of records is backed by huge pages: it is filled
// whole, so every huge page it touches is used but for the last one.
constexpr std::size_t firsthugelist = std::size_t{1} << 21;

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

bool operator==(const fileimage &image, const std::vector<unsigned char> &bytes) {
    return std::equal(image.begin(), image.end(), bytes.begin(), bytes.end());
}

std::unique_ptr<midiseq> newmidiseq(std::int32_t listcount) {
    std::unique_ptr<midiseq> seq;
    try {
        seq = std::make_unique<midiseq>();
        std::size_t count = listcount > 0 ? static_cast<std::size_t>(listcount) : 0;
        seq->lists.resize(count);
    } catch (const std::bad_alloc &) {
        fail(msg::nomemnewmidiseq);
    }
    seq->listcount = listcount;
    seq->endtick = 0;
    return seq;
}

// A list's events are records in one block of their own, so running out of
// memory for them is the list's allocation failure.
void reserveevents(eventlist &list, std::size_t count) {
    if (count == 0) return;
    if (count > SIZE_MAX / sizeof(eventrecord)) fail(msg::nomemnewmidichlist);
    const std::size_t bytes = count * sizeof(eventrecord);
    hugeblock block = newhugeblock(bytes, bytes >= firsthugelist ? bytes : 0);
    if (block == nullptr) fail(msg::nomemnewmidichlist);
    list.records = reinterpret_cast<eventrecord *>(block.get());
    list.block = std::move(block);
    list.count = 0;
    list.capacity = count;
}

void appendevent(midiseq &seq, std::int32_t list, const midievent &event) {
    fileimage &image = seq.image;
    try {
        if (image.vector.data() != image.first || image.vector.size() != image.count)
            image.vector.assign(image.begin(), image.end());
        const std::size_t offset = image.vector.size();
        if (event.kind == midi::systemevent) {
            // A system event's bytes begin with its length quantity: the
            // fewest bytes for a length from 0, five for a negative one.
            const auto value = static_cast<std::uint32_t>(event.length);
            int groups = 1;
            while (groups < 5 && (value >> (7 * groups)) != 0)
                ++groups;
            for (int g = groups - 1; g >= 0; --g) {
                const auto bits = static_cast<unsigned char>((value >> (7 * g)) & 0x7Fu);
                image.vector.push_back(g > 0 ? static_cast<unsigned char>(bits | 0x80u) : bits);
            }
        }
        if (event.data != nullptr && event.length > 0)
            image.vector.insert(image.vector.end(), event.data, event.data + event.length);
        image.first = image.vector.data();
        image.count = image.vector.size();
        eventlist &to = listof(seq, list);
        if (to.count == to.capacity) {
            eventlist grown;
            reserveevents(grown, to.capacity == 0 ? 16 : to.capacity * 2);
            if (to.count > 0)
                std::memcpy(static_cast<void *>(grown.records), to.records, to.count * sizeof(eventrecord));
            grown.count = to.count;
            to = std::move(grown);
        }
        const unsigned char first = event.data != nullptr && event.length > 0 ? event.data[0] : 0;
        to.records[to.count++] = recordof(event.kind, event.metatype, event.tick, offset, first);
    } catch (const std::bad_alloc &) {
        fail(msg::nomemnewmidichlist);
    }
}

} // namespace mmlscribe
