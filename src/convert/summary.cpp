/*
 * Reads a MIDI file and reports what it holds without writing any MML: per list its events, notes,
 * range, channels and programs, and on request the notes, tempi and voice counts. summarize parses
 * the bytes, takes title and tempi from the master list, then runs summarizelist over the lists
 * with one shared table of sounding notes. Voices are counted last, because that step consumes the
 * sequence. Warnings gather in the summary's own diagnostics, and a read failure or lack of memory
 * becomes a summary of status 1.
 */
#include "mmlscribe/summary.h"

#include <algorithm>
#include <memory>
#include <new>
#include <string_view>
#include <utility>

#include "diag/diag.h"
#include "model/midi.h"
#include "model/model.h"
#include "read/smf.h"
#include "transform/compilerscore.h"
#include "transform/pairing.h"
#include "transform/voices.h"

namespace mmlscribe {

namespace {

constexpr std::int32_t program = midi::programchange;
constexpr std::int32_t tempometa = midi::metatempo;
constexpr std::int32_t namemeta = midi::metatrackname;

// Keeps what collectwarnings returned when the sink was set and passes it back on destruction, so
// an outer collection on the thread can go on afterwards.
struct warningscollected {
    explicit warningscollected(std::string &sink) : before(collectwarnings(&sink)) {}
    ~warningscollected() { collectwarnings(before); }
    warningscollected(const warningscollected &) = delete;
    warningscollected &operator=(const warningscollected &) = delete;
    std::string *before;
};

std::string textof(const fileimage &image, const eventrecord &r) {
    const midievent event = eventof(image, r);
    // An empty name gives an empty string, which leaves the caller's field empty, so a later name
    // event can still fill it.
    if (event.data == nullptr || event.length <= 0) return std::string();
    return std::string(reinterpret_cast<const char *>(event.data), static_cast<std::size_t>(event.length));
}

void addtempo(summary &s, const fileimage &image, const eventrecord &r) {
    const midievent event = eventof(image, r);
    if (event.length < 3 || event.data == nullptr) return;
    // Three bytes, highest first, give microseconds per quarter note: 07 A1 20 is 458752 + 41216 +
    // 32 = 500000.
    const auto value = static_cast<std::int32_t>((std::uint32_t{event.data[0]} << 16) |
                                                 (std::uint32_t{event.data[1]} << 8) | event.data[2]);
    s.tempos.push_back({r.tick, value});
}

// A channel message other than a program change, of channel: a note-on is
// counted, and with spans its note begins there and lasts to endtick until
// a note-off ends it.
void takenote(listsummary &out, std::vector<notespan> *spans, soundingnotes &sounding, const eventrecord &r,
              const unsigned char *data, std::int32_t channel, std::int32_t endtick) {
    // step.ended serves below as an index into spans, so exactly one span must be pushed for each
    // note begun, in order, starting from an empty vector for each list.
    const notestep step = stepbychannel(sounding, r, channel);
    if (step.began != nonote) {
        ++out.notes;
        // A negative lowest means that no note has been seen yet; without that test the minimum
        // would stay negative.
        out.lowest = out.lowest < 0 ? data[0] : std::min<std::int32_t>(out.lowest, data[0]);
        out.highest = std::max<std::int32_t>(out.highest, data[0]);
        // Read after the step, so the note just begun counts too.
        out.mostatonce = std::max(out.mostatonce, static_cast<std::int32_t>(sounding.live));
        if (spans != nullptr)
            spans->push_back(
                {r.tick, endtick, out.list, static_cast<std::uint8_t>(channel), data[0], data[1]});
    } else if (step.ended != nonote && spans != nullptr) {
        (*spans)[static_cast<std::size_t>(step.ended)].end = r.tick;
    }
}

// The list's totals are filled either way; only with notes do spans, tempi and program changes
// also go to the summary.
void summarizelist(summary &s, midiseq &seq, std::int32_t list, bool notes, soundingnotes &sounding) {
    const eventlist &events = seq.lists[static_cast<std::size_t>(list)];
    const fileimage &image = seq.image;
    listsummary &out = s.lists[static_cast<std::size_t>(list)];
    out.list = list;
    out.events = events.count;
    std::vector<notespan> spans;
    beginlist(sounding);
    // The channel of a message in running status is that of the last status
    // byte before it, which in a list of one track is the list's last one.
    std::int32_t channel = s.singletrack ? list : 0;
    for (std::size_t i = 0; i < events.count; ++i) {
        const eventrecord &r = events.records[i];
        const std::int32_t kind = kindof(r);
        if (metatypeof(r) >= 0) {
            if (r.type == namemeta && out.name.empty()) out.name = textof(image, r);
            if (r.type == tempometa && notes) addtempo(s, image, r);
            continue;
        }
        // System events belong to no channel, so they must leave before the channel is worked out
        // and marked.
        if (kind == midi::systemevent) continue;
        const std::size_t at = dataoffset(r);
        // A byte of 0x80 or more just before the data is the status byte. In running status that
        // place holds the last byte of the delta time, which is below 0x80, so the channel stays:
        // after 93 3C 40, the event 10 3E 40 is still on channel 3.
        if (!s.singletrack && at > 0 && image.data()[at - 1] >= 0x80) channel = image.data()[at - 1] & 0x0F;
        out.channels |= std::uint32_t{1} << channel;
        const unsigned char *data = image.data() + at;
        if (kind == program) {
            const std::int32_t number = data[0];
            // The list names each program once, in order of first use, while the summary's
            // programs take every change with its tick.
            if (std::find(out.programs.begin(), out.programs.end(), number) == out.programs.end())
                out.programs.push_back(number);
            if (notes) s.programs.push_back({r.tick, static_cast<std::uint8_t>(channel), data[0]});
        } else {
            takenote(out, notes ? &spans : nullptr, sounding, r, data, channel, seq.endtick);
        }
    }
    endsounding(sounding, seq.endtick);
    // Notes never ended need no closing here: their spans were given endtick when they began.
    if (notes) s.notes.insert(s.notes.end(), spans.begin(), spans.end());
}

// The lines /V (or the tracks /M) would write for each list; the voice split
// uses the sequence up.
void countvoices(summary &s, std::unique_ptr<midiseq> read, const settings &run) {
    const midiseq &seq = *read;
    // A time scale that fails a conversion is no error here: the voice counts are just left unset.
    const std::int32_t timebase = timebaseof(run, seq.division);
    if (timebase == 0) return;
    // Copied now because seq refers to what read owns and must not be used once read has been
    // moved into splitvoices.
    const std::int32_t lists = seq.listcount;
    if (run.compiler) {
        const compilerscore score = scoreof(seq, timebase, gridunitof(run.grid, run.gridnotes));
        for (const scoretrack &track : score.tracks)
            if (track.list >= 0 && track.list < lists) ++s.lists[static_cast<std::size_t>(track.list)].voices;
        return;
    }
    // One for the list's own line; each further voice then adds one to its owner, so a list owning
    // two more ends at 3.
    for (listsummary &list : s.lists)
        list.voices = 1;
    if (seq.endtick <= 0) return;
    const std::unique_ptr<midiseq> voiced = splitvoices(std::move(read), timebase, run);
    for (const std::int32_t owner : voiced->voices.owner)
        if (owner >= 0 && owner < lists) ++s.lists[static_cast<std::size_t>(owner)].voices;
}

// A file that could not be read: its diagnostics and nothing else.
void failed(summary &s, std::string_view message) {
    // Saved before the reset, so that warnings given ahead of the failure survive while the
    // half-filled results are dropped.
    std::string diagnostics = std::move(s.diagnostics);
    s = summary();
    s.status = 1;
    try {
        s.diagnostics = std::move(diagnostics);
        s.diagnostics.append(message);
    } catch (const std::bad_alloc &) {
        // Not even room for the message: the status alone tells.
    }
}

} // namespace

summary summarize(const unsigned char *data, std::size_t size, const settings &run, bool notes, bool voices) {
    summary s;
    try {
        // Lives inside the try block, so it is destroyed before a handler runs and no collector
        // still points at the diagnostics when failed moves them.
        warningscollected collecting(s.diagnostics);
        // The image only points at the caller's bytes, which must stay valid until the call
        // returns.
        fileimage image;
        image.first = data;
        image.count = size;
        std::unique_ptr<midiseq> seq = readsmf(std::move(image));
        // The reader has checked the header: its track count is at bytes 10 and 11.
        s.singletrack = size >= 12 && data[10] == 0 && data[11] == 1;
        s.division = seq->division;
        s.endtick = seq->endtick;
        for (std::size_t i = 0; i < seq->master.count; ++i) {
            const eventrecord &r = seq->master.records[i];
            if (metatypeof(r) == namemeta && s.title.empty()) s.title = textof(seq->image, r);
            if (metatypeof(r) == tempometa && notes) addtempo(s, seq->image, r);
        }
        s.lists.resize(static_cast<std::size_t>(seq->listcount));
        soundingnotes sounding{summarykeys};
        for (std::int32_t list = 0; list < seq->listcount; ++list)
            summarizelist(s, *seq, list, notes, sounding);
        // A file of several tracks keeps the first track's name in the master list.
        if (!s.singletrack && !s.lists.empty() && s.lists[0].name.empty()) s.lists[0].name = s.title;
        if (notes) {
            // Spans were appended list by list. The stable sort keeps that order among equal
            // ticks, so of two notes at tick 480 the one from the lower list comes first.
            std::stable_sort(s.notes.begin(), s.notes.end(),
                             [](const notespan &a, const notespan &b) { return a.start < b.start; });
            std::stable_sort(s.tempos.begin(), s.tempos.end(),
                             [](const tempochange &a, const tempochange &b) { return a.tick < b.tick; });
            std::stable_sort(s.programs.begin(), s.programs.end(),
                             [](const programchange &a, const programchange &b) { return a.tick < b.tick; });
        }
        // Must stay last: it gives the sequence away, and seq is null afterwards.
        if (voices) countvoices(s, std::move(seq), run);
    } catch (const failure &f) {
        failed(s, f.message);
    } catch (const std::bad_alloc &) {
        failed(s, msg::nomemmain);
    }
    return s;
}

} // namespace mmlscribe
