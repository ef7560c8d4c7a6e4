// The WebAssembly face of the library, for the page's worker, over convert().
// The worker copies the file's bytes into the module's memory, calls
// mmlscribe_convert with the switches, and reads the status, the MML text and
// the diagnostic bytes through the five numbers it returns a pointer to. The
// result stays valid until the next call or mmlscribe_release.
#include <cstddef>
#include <cstdint>
#include <new>
#include <string>

#include <emscripten/emscripten.h>

#include "mmlscribe/convert.h"

namespace {

mmlscribe::conversion last;

// status, text address, text size, diagnostics address, diagnostics size
std::uint32_t answer[5];

std::uint32_t address(const std::string &bytes) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(bytes.data()));
}

} // namespace

// flags: bit 0 /P, bit 1 /V, bit 2 /Q.
extern "C" EMSCRIPTEN_KEEPALIVE std::uint32_t *mmlscribe_convert(const unsigned char *data, std::size_t size,
                                                                 std::uint32_t flags, std::int32_t splitevery,
                                                                 std::int32_t splitoffset, std::int32_t tnum,
                                                                 std::int32_t tden) {
    mmlscribe::settings run;
    run.pertrack = (flags & 1) != 0;
    run.voices = (flags & 2) != 0;
    run.grid = (flags & 4) != 0;
    run.splitevery = splitevery;
    run.splitoffset = splitoffset < 0 ? 0 : splitoffset;
    run.tnum = tnum;
    run.tden = tden;
    // The previous result goes first, so that a large file does not need
    // room for two texts at once.
    last = mmlscribe::conversion();
    last = mmlscribe::convert(data, size, run);
    answer[0] = static_cast<std::uint32_t>(last.status);
    answer[1] = address(last.text);
    answer[2] = static_cast<std::uint32_t>(last.text.size());
    answer[3] = address(last.diagnostics);
    answer[4] = static_cast<std::uint32_t>(last.diagnostics.size());
    return answer;
}

// Lets the last result go, so that its memory serves the next call.
extern "C" EMSCRIPTEN_KEEPALIVE void mmlscribe_release() { last = mmlscribe::conversion(); }

// Gives the page room for a file; null when there is none.
extern "C" EMSCRIPTEN_KEEPALIVE unsigned char *mmlscribe_alloc(std::size_t size) {
    return new (std::nothrow) unsigned char[size == 0 ? 1 : size];
}

extern "C" EMSCRIPTEN_KEEPALIVE void mmlscribe_free(unsigned char *data) { delete[] data; }
