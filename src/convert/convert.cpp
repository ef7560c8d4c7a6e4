#include "mmlscribe/convert.h"

#include <new>
#include <utility>

#include "convert/run.h"
#include "diag/diag.h"
#include "layout/layout.h"
#include "model/threads.h"
#include "read/smf.h"
#include "transform/voices.h"

namespace mmlscribe {

namespace {

// Beyond this the writer's lengths (several quarter notes of timebase ticks)
// would leave the 32-bit range.
constexpr std::int64_t largesttimebase = 536870911;

// Collects this thread's warnings into a conversion's diagnostics while it
// runs, and writes them to standard error again afterwards however it ends.
struct warningscollected {
    explicit warningscollected(std::string &sink) { collectwarnings(&sink); }
    ~warningscollected() { collectwarnings(nullptr); }
    warningscollected(const warningscollected &) = delete;
    warningscollected &operator=(const warningscollected &) = delete;
};

} // namespace

std::int32_t timebaseof(const settings &run, std::int32_t division) {
    if (!run.tnumusable || run.tnum == 0) return 0;
    const std::int64_t timebase = std::int64_t{run.tden} * division / run.tnum;
    if (timebase <= 0 || timebase > largesttimebase) return 0;
    return static_cast<std::int32_t>(timebase);
}

preparedrun prepareconversion(fileimage image, const settings &run) {
    return prepareconversion(std::move(image), run, threadplanof(run.threads));
}

preparedrun prepareconversion(fileimage image, const settings &run, const threadplan &plan) {
    preparedrun prepared;
    prepared.plan = plan;
    prepared.seq = readsmf(std::move(image), plan);
    prepared.timebase = timebaseof(run, prepared.seq->division);
    if (prepared.timebase == 0) fail(msg::badtimebase);
    // Every note kept: the sequence as read gives way to its voices (MML
    // for a compiler makes voices of its own).
    if (run.voices && !run.compiler && prepared.seq->endtick > 0)
        prepared.seq = splitvoices(std::move(prepared.seq), prepared.timebase, run, plan);
    return prepared;
}

void writeconversion(mmlstream &out, preparedrun &prepared, const settings &run) {
    writemml(out, *prepared.seq, prepared.timebase, run, prepared.plan);
}

namespace {

conversion convertwith(const unsigned char *data, std::size_t size, const settings &run, std::uint64_t limit,
                       const threadplan &plan) {
    conversion result;
    mmlstream out;
    try {
        warningscollected collecting(result.diagnostics);
        // The caller's bytes serve as the image: they outlive the conversion.
        fileimage image;
        image.first = data;
        image.count = size;
        preparedrun prepared = prepareconversion(std::move(image), run, plan);
        out.limit = limit;
        openmmlstream(out, nullptr);
        writeconversion(out, prepared, run);
        flushmmlstream(out);
        result.status = 0;
    } catch (const failure &f) {
        result.status = 1;
        result.diagnostics.append(f.message);
    } catch (const std::bad_alloc &) {
        // Out of memory outside the constructors that name themselves.
        result.status = 1;
        out.memory.clear();
        out.memory.shrink_to_fit();
        try {
            result.diagnostics.append(msg::nomemmain);
        } catch (const std::bad_alloc &) {
            // Not even room for the message: the status alone tells.
        }
    }
    // What was written before a failure stays, as it would in a file.
    result.text = std::move(out.memory);
    return result;
}

} // namespace

conversion convertlimited(const unsigned char *data, std::size_t size, const settings &run,
                          std::uint64_t limit) {
    return convertwith(data, size, run, limit, threadplanof(run.threads));
}

conversion convertplanned(const unsigned char *data, std::size_t size, const settings &run,
                          const threadplan &plan, std::uint64_t limit) {
    conversion result = convertwith(data, size, run, limit, plan);
    if (result.status != 0) result.text = std::string();
    return result;
}

conversion convert(const unsigned char *data, std::size_t size, const settings &run) {
    conversion result = convertlimited(data, size, run, UINT64_MAX);
    if (result.status != 0) result.text = std::string();
    return result;
}

} // namespace mmlscribe
