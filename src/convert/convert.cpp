#include "mmlscribe/convert.h"

#include <algorithm>
#include <memory>
#include <new>
#include <utility>

#include "convert/run.h"
#include "diag/diag.h"
#include "layout/layout.h"
#include "model/midi.h"
#include "model/model.h"
#include "model/threads.h"
#include "read/smf.h"
#include "transform/voices.h"
#include "write/mmlstream.h"

namespace mmlscribe {

namespace {

// Beyond this the writer's lengths (several quarter notes of timebase ticks)
// would leave the 32-bit range.
constexpr std::int64_t largesttimebase = 536870911;

// Collects this thread's warnings into a conversion's diagnostics while it
// runs, and writes them to standard error again afterwards however it ends.
struct warningscollected {
    explicit warningscollected(std::string &into) { collectwarnings(&into); }
    ~warningscollected() { collectwarnings(nullptr); }
    warningscollected(const warningscollected &) = delete;
    warningscollected &operator=(const warningscollected &) = delete;
};

} // namespace

std::uint64_t outputlimitof(const settings &run, std::uint64_t events, std::uint64_t databytes) {
    if (run.outputlimit == nolimit) return UINT64_MAX;
    if (run.outputlimit > 0) return static_cast<std::uint64_t>(run.outputlimit);
    // 1 KiB per event lies far above every real file (the most seen is under
    // 100 bytes per input byte with /V /Q, and an event takes 3 or 4 bytes
    // of the file), and 16 bytes per data byte above the hex dump of a
    // system exclusive message or a text; 64 MiB keeps a small file's output
    // from being cut short. Counted from the music alone, so that padding,
    // junk and unknown chunks cannot raise it. The input is at most 2 GiB,
    // so the sum stays far inside 64 bits.
    constexpr std::uint64_t least = std::uint64_t{64} << 20;
    constexpr std::uint64_t most = UINT64_MAX >> 12;
    const std::uint64_t scaled = (std::min(events, most) << 10) + (std::min(databytes, most) << 4);
    return std::max(scaled, least);
}

std::int32_t timebaseof(const settings &run, std::int32_t division) {
    if (!run.tnumusable || run.tnum == 0) return 0;
    const std::int64_t timebase = std::int64_t{run.tden} * division / run.tnum;
    if (timebase <= 0 || timebase > largesttimebase) return 0;
    return static_cast<std::int32_t>(timebase);
}

bool stringsink::write(const char *bytes, std::size_t count) {
    text.append(bytes, count);
    return true;
}

namespace {

struct preparedrun {
    std::unique_ptr<midiseq> seq;
    std::int32_t timebase = 0;
    std::uint64_t outputlimit = UINT64_MAX;
};

// The output limit of a run from the sequence as read: its events, and the
// data bytes of its system and meta events, which the reader summed.
std::uint64_t outputlimitofmusic(const settings &run, const midiseq &seq) {
    if (run.outputlimit >= 0) return outputlimitof(run, 0, 0);
    std::uint64_t events = seq.master.count;
    for (const eventlist &list : seq.lists)
        events += list.count;
    return outputlimitof(run, events, seq.databytes);
}

// Parses the image, which the sequence takes over, and works out the
// timebase. The time scale is checked only after the whole file has been
// read, so that any fault of the input is reported first. Every failure ends
// the run with its diagnostic. With /V the sequence is that of the voices.
preparedrun prepareconversion(fileimage image, const settings &run, const threadplan &plan) {
    preparedrun prepared;
    prepared.seq = readsmf(std::move(image), plan);
    prepared.outputlimit = outputlimitofmusic(run, *prepared.seq);
    prepared.timebase = timebaseof(run, prepared.seq->division);
    if (prepared.timebase == 0) fail(msg::badtimebase);
    // Every note kept: the sequence as read gives way to its voices (MML
    // for a compiler makes voices of its own).
    if (run.voices && !run.compiler && prepared.seq->endtick > 0)
        prepared.seq = splitvoices(std::move(prepared.seq), prepared.timebase, run, plan);
    return prepared;
}

} // namespace

outcome convertplanned(const unsigned char *data, std::size_t size, const settings &run,
                       const threadplan &plan, sink &out) {
    outcome result;
    mmlstream stream;
    try {
        warningscollected collecting(result.diagnostics);
        // The caller's bytes serve as the image: they outlive the conversion.
        fileimage image;
        image.first = data;
        image.count = size;
        preparedrun prepared = prepareconversion(std::move(image), run, plan);
        if (!out.open()) fail(msg::outputopen);
        openmmlstream(stream, &out);
        stream.outputlimit = prepared.outputlimit;
        writemml(stream, std::move(prepared.seq), prepared.timebase, run, plan);
        flushmmlstream(stream);
        if (!out.close()) fail(msg::outputwrite);
        result.status = 0;
    } catch (const failure &f) {
        result.status = 1;
        result.diagnostics.append(f.message);
    } catch (const std::bad_alloc &) {
        // Out of memory outside the constructors that name themselves.
        result.status = 1;
        stream.buffer.reset();
        try {
            result.diagnostics.append(msg::nomemmain);
        } catch (const std::bad_alloc &) {
            // Not even room for the message: the status alone tells.
        }
    }
    return result;
}

conversion convertplanned(const unsigned char *data, std::size_t size, const settings &run,
                          const threadplan &plan, std::uint64_t limit) {
    conversion result;
    outcome ended;
    {
        stringsink out;
        out.limit = limit;
        ended = convertplanned(data, size, run, plan, out);
        if (ended.status == 0) result.text = std::move(out.text);
    }
    result.status = ended.status;
    result.diagnostics = std::move(ended.diagnostics);
    return result;
}

outcome convert(const unsigned char *data, std::size_t size, const settings &run, sink &out) {
    return convertplanned(data, size, run, threadplanof(run.threads), out);
}

conversion convert(const unsigned char *data, std::size_t size, const settings &run) {
    return convertplanned(data, size, run, threadplanof(run.threads));
}

} // namespace mmlscribe
