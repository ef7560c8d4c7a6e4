#include "layout/layout.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "layout/blockloop.h"
#include "layout/compilerlayout.h"
#include "layout/gamelayout.h"
#include "layout/grouplines.h"
#include "layout/windows.h"
#include "model/threads.h"
#include "time/mtime.h"
#include "write/trackline.h"

namespace mmlscribe {

void writevoicenames(mmlstream &out, const voicemap &voices) {
    for (std::size_t j = 0; j < voices.owner.size(); ++j) {
        put(out, "/*");
        putlabel(out, static_cast<std::uint32_t>(voices.filelists) + static_cast<std::uint32_t>(j));
        put(out, ": voice ");
        putint(out, voices.voice[j]);
        put(out, " of ");
        putlabel(out, static_cast<std::uint32_t>(voices.owner[j]));
        put(out, "*/\n");
    }
}

void writeallseq(mmlstream &out, const midiseq &seq, std::int32_t timebase, const settings &run,
                 const threadplan &plan) {
    // Voice lists follow the file's lists, so the lines of a block and the
    // labels of a tempo line stand in ascending order of their labels.
    writevoicenames(out, seq.voices);
    if (seq.endtick <= 0) return;

    measuregrid grid = newmeasuregrid(seq);
    // The lists that have events, in ascending order.
    std::vector<std::int32_t> live;
    for (std::int32_t i = 0; i < seq.listcount; ++i)
        if (seq.lists[static_cast<std::size_t>(i)].count > 0) live.push_back(i);

#if MMLSCRIBE_THREADS
    // Lines cost as much as events: a small file with many lists, many
    // blocks or many voices is written on threads too.
    if (live.size() > 1 && (parallel(plan, seq.image.size()) ||
                            (plan.threads > 1 && muchtowrite(seq, grid, live, run.splitevery, plan)))) {
        writeallthreaded(out, seq, grid, live, timebase, run, plan.threads, plan.windowbytes);
        return;
    }
#else
    (void)plan;
#endif
    listgroup group(seq, run, live, live.size() <= everyblocklists, timebase);
    blocksplitter splits{seq, grid, run, timebase};
    std::vector<std::size_t> lastblock(seq.lists.size(), SIZE_MAX);
    writeblocks(out, seq, grid, group, splits, std::move(live), lastblock, false);
}

void writetrackseq(mmlstream &out, const midiseq &seq, std::int32_t timebase, const settings &run,
                   const threadplan &plan) {
    (void)plan;
    // The sections in order: each list, and with voices right after it the
    // sections of its further voices.
    writevoicenames(out, seq.voices);
    const voicemap &voices = seq.voices;
    std::vector<std::int32_t> sections;
    std::size_t j = 0;
    for (std::int32_t list = 0; list < (voices.filelists > 0 ? voices.filelists : seq.listcount); ++list) {
        sections.push_back(list);
        for (; j < voices.owner.size() && voices.owner[j] == list; ++j)
            sections.push_back(voices.filelists + static_cast<std::int32_t>(j));
    }
    measuregrid grid = newmeasuregrid(seq);
    if (seq.endtick <= 0) return;
    std::vector<std::size_t> lastblock(seq.lists.size(), SIZE_MAX);
    for (std::int32_t i : sections) {
        if (seq.lists[static_cast<std::size_t>(i)].count == 0) continue;
        // Every section writes the master list again, from the start.
        listgroup group(seq, run, {i}, true, timebase);
        blocksplitter splits{seq, grid, run, timebase};
        writeblocks(out, seq, grid, group, splits, {i}, lastblock, true);
        lastblock[static_cast<std::size_t>(i)] = SIZE_MAX;
        put(out, "\n\n");
    }
}

void writemml(mmlstream &out, std::unique_ptr<midiseq> seq, std::int32_t timebase, const settings &run,
              const threadplan &plan) {
    if (run.game != gamenone) {
        writegamemml(out, std::move(seq), timebase, run);
        return;
    }
    if (run.compiler) {
        writecompilermml(out, *seq, timebase, run, plan);
        return;
    }
    if (run.pertrack)
        writetrackseq(out, *seq, timebase, run, plan);
    else
        writeallseq(out, *seq, timebase, run, plan);
}

} // namespace mmlscribe
