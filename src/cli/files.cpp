#include "cli/files.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "diag/diag.h"
#include "layout/layout.h"
#include "write/mmlstream.h"

namespace mmlscribe {

namespace {

// The file read so far, in a block of its own: huge pages for a large file,
// and no clearing before the read fills it.
struct rawimage {
    hugeblock bytes;
    std::size_t size = 0;
    std::size_t capacity = 0;
};

// Makes room for at least need bytes; false when there is no memory.
bool reserveimage(rawimage &image, std::size_t need) {
    if (need <= image.capacity) return true;
    std::size_t capacity = image.capacity * 2 > need ? image.capacity * 2 : need;
    // Huge pages only as far as the bytes it must hold now.
    hugeblock bytes = newhugeblock(capacity, need);
    if (bytes == nullptr) return false;
    if (image.size > 0) std::memcpy(bytes.get(), image.bytes.get(), image.size);
    image.bytes = std::move(bytes);
    image.capacity = capacity;
    return true;
}

// The whole file, read with one binary read where its size is known. A
// directory, a failed open and a failed read are all an input that cannot be
// opened.
rawimage readimage(const filename &path) {
    if (isdirectory(path)) fail(msg::inputopen);
    std::FILE *file = openfile(path, "rb");
    if (file == nullptr) fail(msg::inputopen);
    rawimage image;
    bool enough = true;
    long size = -1;
    if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
    if (std::fseek(file, 0, SEEK_SET) != 0) size = -1;
    if (size > 0) {
        enough = reserveimage(image, static_cast<std::size_t>(size));
        if (enough) image.size = std::fread(image.bytes.get(), 1, image.capacity, file);
    }
    // Read on to the end: a stream of unknown size, or a file that grew.
    unsigned char chunk[1 << 14];
    std::size_t got;
    while (enough && (got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        enough = image.size + got >= got && reserveimage(image, image.size + got);
        if (enough) {
            std::memcpy(image.bytes.get() + image.size, chunk, got);
            image.size += got;
        }
    }
    const bool readable = std::ferror(file) == 0;
    std::fclose(file);
    // The image holds every event's data bytes, so this is the reader's data
    // allocation.
    if (!enough) fail(msg::nomemreadtrack);
    if (!readable) fail(msg::inputopen);
    return image;
}

} // namespace

fileimage readinputfile(const filename &path) {
    rawimage raw = readimage(path);
    fileimage image;
    image.first = raw.bytes.get();
    image.count = raw.size;
    image.block = std::move(raw.bytes);
    return image;
}

int makemml(const filename &path, midiseq &seq, std::int32_t timebase, const settings &run,
            const threadplan &plan) {
    // Text mode: where the platform stores line ends as CR LF, so does the output.
    std::FILE *file = openfile(path, "w");
    if (file == nullptr) fail(msg::outputopen);
    mmlstream out;
    openmmlstream(out, file);
    try {
        writemml(out, seq, timebase, run, plan);
        closemmlstream(out);
    } catch (...) {
        if (out.file != nullptr) std::fclose(out.file);
        throw;
    }
    return 0;
}

} // namespace mmlscribe
