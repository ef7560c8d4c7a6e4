#include "write/render.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "model/midi.h"

namespace mmlscribe {

namespace {

// The note name of every note byte, taken as a signed 8-bit value, built
// once at compile time: notes are the bulk of the output.
constexpr std::array<notename, 256> makenotenamesbybyte() {
    constexpr std::string_view names[12] = {"c", "c+", "d", "d+", "e", "f", "f+", "g", "g+", "a", "a+", "b"};
    std::array<notename, 256> table{};
    for (int byte = 0; byte < 256; ++byte) {
        int n = byte < 128 ? byte : byte - 256;
        int octave = n / 12 - 1;
        int remainder = n - 12 * (n / 12);
        notename &entry = table[static_cast<std::size_t>(byte)];
        unsigned char size = 0;
        entry.text[size++] = 'o';
        if (octave < 0) {
            entry.text[size++] = '-';
            octave = -octave;
        }
        if (octave >= 10) entry.text[size++] = static_cast<char>('0' + octave / 10);
        entry.text[size++] = static_cast<char>('0' + octave % 10);
        // A negative remainder (bytes 128 and up) has no name.
        if (remainder >= 0) {
            for (char c : names[remainder])
                entry.text[size++] = c;
        }
        entry.size = size;
    }
    return table;
}

} // namespace

constinit const std::array<notename, 256> notenamesbybyte = makenotenamesbybyte();

namespace {

constexpr char hexdigits[] = "0123456789ABCDEF";

using midi::metanoticeofrights;

// Data bytes as two upper-case hexadecimal digits each, no separator.
void puthex(mmlstream &out, const unsigned char *data, std::int32_t length) {
    char chunk[512];
    std::size_t used = 0;
    for (std::int32_t i = 0; i < length; ++i) {
        if (used == sizeof chunk) {
            put(out, std::string_view(chunk, used));
            used = 0;
        }
        chunk[used++] = hexdigits[data[i] >> 4];
        chunk[used++] = hexdigits[data[i] & 0x0F];
    }
    put(out, std::string_view(chunk, used));
}

void puthexbyte(mmlstream &out, unsigned int byte) {
    put(out, hexdigits[(byte >> 4) & 0x0F]);
    put(out, hexdigits[byte & 0x0F]);
}

std::string_view textof(const midievent &event) {
    if (event.length <= 0) return {};
    return {reinterpret_cast<const char *>(event.data), static_cast<std::size_t>(event.length)};
}

// Text inside a comment: each "*/" becomes "* /", so that a text of the file
// can neither end the comment early nor smuggle MML commands into the output.
void putcommenttext(mmlstream &out, std::string_view text) {
    for (;;) {
        std::size_t close = text.find("*/");
        if (close == std::string_view::npos) break;
        put(out, text.substr(0, close + 1));
        put(out, ' ');
        text.remove_prefix(close + 1);
    }
    put(out, text);
}

// The "#MAKER " text: CR and LF become blanks, so that the text stays on its
// line and cannot start further directives of the MML file.
void putlinetext(mmlstream &out, std::string_view text) {
    for (;;) {
        std::size_t brk = text.find_first_of("\r\n");
        if (brk == std::string_view::npos) break;
        put(out, text.substr(0, brk));
        put(out, ' ');
        text.remove_prefix(brk + 1);
    }
    put(out, text);
}

// The data bytes as one big-endian number; past four bytes only the last four
// count, and the value is read as a signed 32-bit number.
std::int32_t numbervalue(const midievent &event) {
    std::uint32_t value = 0;
    for (std::int32_t i = 0; i < event.length; ++i)
        value = (value << 8) | event.data[i];
    return static_cast<std::int32_t>(value);
}

// Quarter notes per minute from microseconds per quarter note; anything out of
// range, a value of 0 included, gives the lower bound 1.
std::int32_t tempoof(std::int32_t microseconds) {
    if (microseconds <= 0) return 1;
    std::int32_t quarters = 60000000 / microseconds;
    return quarters > 0 ? quarters : 1;
}

void puttimesignature(mmlstream &out, const midievent &event) {
    if (event.length >= 2) {
        putint(out, event.data[0]);
        put(out, '/');
        // Only the low five bits of the power count; 2^31 reads as a negative number.
        putint(out, static_cast<std::int32_t>(std::uint32_t{1} << (event.data[1] & 31)));
    }
    put(out, "*/");
}

void putkeysignature(mmlstream &out, const midievent &event) {
    static constexpr std::string_view major[15] = {
        "Cb Major", "Gb Major", "Db Major", "Ab Major", "Eb Major", "Bb Major", "F Major", "C Major",
        "G Major",  "D Major",  "A Major",  "E Major",  "B Major",  "F# Major", "C# Major"};
    static constexpr std::string_view minor[15] = {
        "Ab Minor", "Eb Minor", "Bb Minor", "F Minor",  "C Minor",  "G Minor",  "D Minor", "A Minor",
        "E Minor",  "B Minor",  "F# Minor", "C# Minor", "G# Minor", "D# Minor", "A# Minor"};
    if (event.length >= 2) {
        int accidentals = static_cast<signed char>(event.data[0]);
        if (accidentals >= -7 && accidentals <= 7) {
            std::size_t index = static_cast<std::size_t>(accidentals + 7);
            put(out, event.data[1] == 0 ? major[index] : minor[index]);
        } else {
            put(out, "Unknown ");
            puthexbyte(out, event.data[0]);
            puthexbyte(out, event.data[1]);
        }
    }
    put(out, "*/");
}

void putcommentedtext(mmlstream &out, std::string_view label, const midievent &event) {
    put(out, label);
    putcommenttext(out, textof(event));
    put(out, "*/");
}

void putnumber(mmlstream &out, std::string_view label, const midievent &event) {
    put(out, label);
    putint(out, numbervalue(event));
    put(out, "*/");
}

void puthexdump(mmlstream &out, std::string_view label, const midievent &event) {
    put(out, label);
    puthex(out, event.data, event.length);
    put(out, "*/");
}

// The short comments of channel messages, written in place: one check for
// room, then label, numbers and closer. These are a large share of a dense
// file's output.
char *putbytes(char *at, std::string_view text) {
    std::memcpy(at, text.data(), text.size());
    return at + text.size();
}

char *putnumber(char *at, std::int32_t value) {
    if (value >= 0) return writedigits(at, static_cast<std::uint32_t>(value));
    *at = '-';
    return writedigits(at + 1, 0 - static_cast<std::uint32_t>(value));
}

// Channel messages and system exclusive data. The reader stores two data bytes
// for kinds 0 to 3 and 6, one for kinds 4 and 5.
void writechannelevent(mmlstream &out, const midievent &event) {
    const unsigned char *data = event.data;
    char *at;
    switch (event.kind) {
    case 2:
        put(out, "/*PKP ");
        writemmlnotenum(out, data[0]);
        put(out, ' ');
        putint(out, data[1]);
        put(out, "*/");
        break;
    case 3:
        at = putnumber(putbytes(room(out, minroom), "/*CC"), data[0]);
        *at++ = ' ';
        advance(out, putbytes(putnumber(at, data[1]), "*/"));
        break;
    case 4:
        advance(out, putbytes(putnumber(putbytes(room(out, minroom), "/*PC"), data[0]), "*/"));
        break;
    case 5:
        advance(out, putbytes(putnumber(putbytes(room(out, minroom), "/*AT"), data[0]), "*/"));
        break;
    case 6:
        // Centre (first 0, second 64) is 0.
        at = putnumber(putbytes(room(out, minroom), "/*PB"), (data[1] * 128 + data[0]) - 8192);
        advance(out, putbytes(at, "*/"));
        break;
    case 7:
        put(out, "/*SYSEX ");
        puthex(out, data, event.length);
        put(out, "*/");
        break;
    default: // note on and note off leave nothing
        break;
    }
}

} // namespace

void writemmlnotenum(mmlstream &out, std::int32_t note) {
    advance(out, writenotenameat(room(out, sizeof(notename::text)), static_cast<std::uint8_t>(note)));
}

void writemidimetaevent(mmlstream &out, const midievent &event) {
    std::int32_t type = event.metatype;
    if (type < 0) return;
    switch (type) {
    case 0x00:
        putnumber(out, "/*Sequence ", event);
        break;
    case 0x01:
        putcommentedtext(out, "/*Text ", event);
        break;
    case 0x02:
        // An MML "#MAKER" line, not a comment; the closing "*/" is written all the same.
        put(out, "#MAKER ");
        putlinetext(out, textof(event));
        put(out, "*/");
        break;
    case 0x03:
        putcommentedtext(out, "/*TrackTitle ", event);
        break;
    case 0x04:
        putcommentedtext(out, "/*Instrument ", event);
        break;
    case 0x05:
        putcommentedtext(out, "/*Lyric ", event);
        break;
    case 0x06:
        putcommentedtext(out, "/*Marker ", event);
        break;
    case 0x07:
        putcommentedtext(out, "/*CuePoint ", event);
        break;
    case 0x08:
        putcommentedtext(out, "/*Program ", event);
        break;
    case 0x09:
        putcommentedtext(out, "/*Device ", event);
        break;
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x0E:
    case 0x0F:
        putcommentedtext(out, "/*MiscText ", event);
        break;
    case 0x20:
        putnumber(out, "/*MIDIchPrefix ", event);
        break;
    case 0x21:
        putnumber(out, "/*Port ", event);
        break;
    case 0x2F:
        puthexdump(out, "/*TrackEnd", event);
        break;
    case 0x51:
        put(out, 't');
        putint(out, tempoof(numbervalue(event)));
        break;
    case 0x54:
        puthexdump(out, "/*SMPTE ", event);
        break;
    case 0x58:
        put(out, "/*Time ");
        puttimesignature(out, event);
        break;
    case 0x59:
        put(out, "/*Key ");
        putkeysignature(out, event);
        break;
    case 0x7F:
        puthexdump(out, "/*SeqencerExculsive ", event);
        break;
    default:
        put(out, "/*UnknownMeta ");
        puthexbyte(out, static_cast<unsigned int>(type));
        put(out, ' ');
        puthex(out, event.data, event.length);
        put(out, "*/");
        break;
    }
}

void writemidievent(mmlstream &out, const midievent &event) {
    if (event.metatype >= 0) {
        writemidimetaevent(out, event);
    } else {
        writechannelevent(out, event);
    }
}

void writemidievent(mmlstream &out, const midievent &event, trackline &line) {
    if (event.metatype == metanoticeofrights) {
        endline(out, line);
        writemidimetaevent(out, event);
        put(out, '\n');
        return;
    }
    openline(out, line);
    put(out, ' ');
    writemidievent(out, event);
}

} // namespace mmlscribe
