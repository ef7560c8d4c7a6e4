#include "cli/files.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

#include "cli/interrupt.h"
#include "diag/diag.h"
#include "read/smf.h"

namespace mmlscribe {

namespace {

// A file's header chunk: type, length, format, track count, division.
constexpr std::size_t headerbytes = 14;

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

// Reads up to count more bytes at the image's end (room for them is
// there); false on a read error.
bool readmore(std::FILE *file, rawimage &image, std::size_t count) {
    image.size += std::fread(image.bytes.get() + image.size, 1, count, file);
    return std::ferror(file) == 0;
}

// The size of a file that has one, -1 for a stream (a pipe); the position
// afterwards is at.
std::int64_t filesize(std::FILE *file, std::size_t at) {
    std::int64_t size = -1;
#ifdef _WIN32
    // ftell's long has 32 bits there.
    if (_fseeki64(file, 0, SEEK_END) == 0) size = _ftelli64(file);
    if (_fseeki64(file, static_cast<std::int64_t>(at), SEEK_SET) != 0) size = -1;
#else
    if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
    if (std::fseek(file, static_cast<long>(at), SEEK_SET) != 0) size = -1;
#endif
    // A failed seek leaves the stream as it was, to be read on.
    std::clearerr(file);
    return size;
}

// The rest of the file after its header.
void readrest(std::FILE *file, rawimage &image) {
    if (image.size < headerbytes) return; // ended inside the header: nothing follows
    const std::int64_t size = filesize(file, image.size);
    if (size > 0) {
        checkinputsize(static_cast<std::uint64_t>(size));
        const auto whole = static_cast<std::size_t>(size);
        // The image holds every event's data bytes, so this is the reader's
        // data allocation.
        if (!reserveimage(image, whole)) fail(msg::nomemreadtrack);
        if (whole > image.size && !readmore(file, image, whole - image.size)) fail(msg::inputopen);
    }
    // Read on to the end: a stream of unknown size, or a file that grew.
    unsigned char chunk[1 << 14];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        checkinputsize(std::uint64_t{image.size} + got);
        if (!reserveimage(image, image.size + got)) fail(msg::nomemreadtrack);
        std::memcpy(image.bytes.get() + image.size, chunk, got);
        image.size += got;
    }
    if (std::ferror(file) != 0) fail(msg::inputopen);
}

// The header, as far as the file has one, checked before anything else is
// read: a file that is no MIDI file costs no more than its first bytes. The
// type first, on its own, so that an endless stream of other bytes is
// refused after four.
void readheader(std::FILE *file, rawimage &image) {
    if (!reserveimage(image, headerbytes)) fail(msg::nomemreadtrack);
    for (std::size_t part : {std::size_t{4}, headerbytes - 4}) {
        const std::size_t before = image.size;
        if (!readmore(file, image, part)) fail(msg::inputopen);
        checkheader(image.bytes.get(), image.size);
        if (image.size - before < part) return; // the file ends inside the header
    }
}

// The whole file, read with one binary read where its size is known. A
// directory, a failed open and a failed read are all an input that cannot be
// opened; an input larger than the reader takes is refused as soon as its
// size is known, and read no further.
rawimage readimage(const filename &path) {
    if (kindof(path) == filekind::directory) fail(msg::inputopen);
    std::FILE *file = openfile(path, "rb");
    if (file == nullptr) fail(msg::inputopen);
    rawimage image;
    try {
        // Unbuffered: the header's reads take exactly its bytes, and the
        // large read below goes straight into the image anyway.
        std::setvbuf(file, nullptr, _IONBF, 0);
        readheader(file, image);
        readrest(file, image);
    } catch (...) {
        std::fclose(file);
        throw;
    }
    std::fclose(file);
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

outputfile::~outputfile() {
    if (file != nullptr) std::fclose(file);
    if (!temporary.empty()) {
        const std::unique_lock<std::mutex> hold = lockfiles();
        removefile(temporary);
        droponsignal(&temporary);
    }
}

bool outputfile::open() {
    // Writing the input's own file would lose it, whichever name it goes by.
    if (!input.empty() && samefile(input, path)) fail(msg::outputisinput);
    // Through symbolic links to the file they name, which is replaced while
    // the links stay; a link that names nothing is no file to replace, and
    // making one where it points is not what the link asked for.
    target = linkedfile(path);
    const filekind kind = kindof(target);
    if (kind == filekind::none && target != path) return false;
    if (kind != filekind::none && kind != filekind::regular) {
        // A pipe or a device takes the text as it comes (and a folder
        // cannot be opened): there is no file to put in its place.
        file = openfile(path, "w");
        return file != nullptr;
    }
    // A file that may not be written stays as it is, as it would if it were
    // opened for writing.
    if (kind == filekind::regular && !canwrite(target)) return false;
    // The text goes to a new file beside the output, which takes the
    // output's place only once all of it is written: a failed run leaves
    // neither a partial file nor a changed one. Text mode: where the
    // platform stores line ends as CR LF, so does the output.
    filename made;
    const std::unique_lock<std::mutex> hold = lockfiles();
    // An interrupt waits until the new file is registered for removal.
    const signalsheld held;
    file = opennewfile(target, made);
    if (file == nullptr) return false;
    temporary = std::move(made);
    if (!holdonsignal(&temporary)) {
        // An interrupted batch run starts no new file.
        std::fclose(file);
        file = nullptr;
        removefile(temporary);
        temporary.clear();
        return false;
    }
    if (kind == filekind::regular) copypermissions(target, file);
    return true;
}

bool outputfile::write(const char *bytes, std::size_t count) {
    return std::fwrite(bytes, 1, count, file) == count;
}

bool outputfile::close() {
    if (file == nullptr) return false;
    std::FILE *closing = file;
    file = nullptr;
    // fflush first: fclose reports a failed final write only on some systems.
    bool ok = std::fflush(closing) == 0 && !std::ferror(closing);
    if (std::fclose(closing) != 0) ok = false;
    if (!ok) return false;
    if (temporary.empty()) return true;
    // An interrupted batch run puts no file in place once it stops.
    const std::unique_lock<std::mutex> hold = lockfiles();
    if (interruptrequested() || !replacefile(temporary, target)) return false;
    droponsignal(&temporary);
    temporary.clear();
    return true;
}

} // namespace mmlscribe
