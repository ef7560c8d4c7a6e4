// The library's reader of the game's scores on the command line, for the
// page's test: reads a text of /Gmabinogi and prints what it plays as JSON.
//
//   readscores TEXT [SWITCH...]
//
// {"notes": [[onset, length, pitch, volume, scroll, part], ...],
//  "tempos": [[at, bpm, scroll], ...], "scrolls": [[score, start, end, line], ...],
//  "faults": number}. Exits 2 when the text cannot be read or a switch is none.
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "mmlscribe/convert.h"
#include "mmlscribe/scores.h"

int main(int argc, char **argv) {
    if (argc < 2) {
        std::cerr << "usage: readscores TEXT [SWITCH...]\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) return 2;
    mmlscribe::settings run;
    std::string diagnostic;
    for (int i = 2; i < argc; ++i)
        if (!mmlscribe::applyswitch(run, argv[i], diagnostic)) return 2;
    const mmlscribe::scorereading r = mmlscribe::readscores(text, run);
    std::cout << "{\"notes\": [";
    for (std::size_t i = 0; i < r.notes.size(); ++i) {
        const mmlscribe::scrollnote &n = r.notes[i];
        std::cout << (i > 0 ? ", " : "") << "[" << n.onset << ", " << n.length << ", " << n.pitch << ", "
                  << n.volume << ", " << n.scroll << ", " << n.part << "]";
    }
    std::cout << "], \"tempos\": [";
    for (std::size_t i = 0; i < r.tempos.size(); ++i)
        std::cout << (i > 0 ? ", " : "") << "[" << r.tempos[i].at << ", " << r.tempos[i].bpm << ", "
                  << r.tempos[i].scroll << "]";
    std::cout << "], \"scrolls\": [";
    for (std::size_t i = 0; i < r.scrolls.size(); ++i)
        std::cout << (i > 0 ? ", " : "") << "[" << r.scrolls[i].score << ", " << r.scrolls[i].start << ", "
                  << r.scrolls[i].end << ", " << r.scrolls[i].line << "]";
    std::cout << "], \"faults\": " << r.faults.size() << "}\n";
    return 0;
}
