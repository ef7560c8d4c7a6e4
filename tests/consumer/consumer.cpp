// Converts a small file made in memory and prints the MML: exit 0 only when
// the installed library gives the text it should.
#include <mmlscribe/convert.h>
#include <mmlscribe/summary.h>

#include <cstdio>
#include <string>

int main() {
    // One track, division 96: a quarter note c at octave 4, then the end.
    const unsigned char file[] = {'M', 'T', 'h',  'd',  0,   0,   0,    6,    0,    0,  0,    1,
                                  0,   96,  'M',  'T',  'r', 'k', 0,    0,    0,    12, 0x00, 0x90,
                                  60,  100, 0x60, 0x80, 60,  0,   0x00, 0xFF, 0x2F, 0};
    mmlscribe::settings run;
    mmlscribe::conversion result = mmlscribe::convert(file, sizeof file, run);
    std::fwrite(result.text.data(), 1, result.text.size(), stdout);
    const mmlscribe::summary lists = mmlscribe::summarize(file, sizeof file, run);
    const bool onenote = lists.status == 0 && lists.lists.size() == 16 && lists.lists[0].notes == 1;
    return result.status == 0 && onenote && result.text.find("Tr00 o4c4") != std::string::npos ? 0 : 1;
}
