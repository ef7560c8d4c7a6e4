// Single events as MML text: note names, comments, the tempo command, the
// "#MAKER " line, and the line prefix of writemidievent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "write/render.h"
#include "write/trackline.h"

namespace mmlscribe {
namespace {

using bytes = std::vector<unsigned char>;

bytes text(const std::string &letters) { return bytes(letters.begin(), letters.end()); }

midievent eventof(std::int32_t kind, std::int32_t metatype, const bytes &data) {
    // As the reader stores them: a meta event without data bytes has no block.
    const unsigned char *block = data.empty() && metatype >= 0 ? nullptr : data.data();
    return midievent{kind, metatype, 0, static_cast<std::int32_t>(data.size()), block};
}

std::string rendered(const midievent &event) {
    mmlstream out;
    openmmlstream(out, nullptr, 64); // small buffer: long texts cross flushes
    writemidievent(out, event);
    return mmltext(out);
}

std::string notename(std::int32_t note) {
    mmlstream out;
    openmmlstream(out, nullptr);
    writemmlnotenum(out, note);
    return mmltext(out);
}

TEST(Render, NoteNames) {
    struct row {
        std::int32_t note;
        const char *written;
    };
    const row rows[] = {
        {60, "o4c"},
        {61, "o4c+"},
        {62, "o4d"},
        {63, "o4d+"},
        {64, "o4e"},
        {65, "o4f"},
        {66, "o4f+"},
        {67, "o4g"},
        {68, "o4g+"},
        {69, "o4a"},
        {70, "o4a+"},
        {71, "o4b"},
        {12, "o0c"},
        {11, "o-1b"},
        {0, "o-1c"},
        {127, "o9g"},
        {120, "o9c"},
        // Damaged bytes, read as signed 8-bit values: a negative remainder has no name.
        {128, "o-11"},
        {255, "o-1"},
        {244, "o-2c"},
        {136, "o-11c"},
        {-1, "o-1"},
    };
    for (const row &r : rows)
        EXPECT_EQ(notename(r.note), r.written) << "note " << r.note;
}

struct renderrow {
    std::int32_t kind;
    std::int32_t metatype;
    bytes data;
    const char *written;
};

TEST(Render, ChannelEvents) {
    const renderrow rows[] = {
        {2, -1, {0x40, 0x64}, "/*PKP o4e 100*/"},
        {3, -1, {0x07, 0x64}, "/*CC7 100*/"},
        {4, -1, {0x05}, "/*PC5*/"},
        {5, -1, {0x40}, "/*AT64*/"},
        {6, -1, {0x00, 0x40}, "/*PB0*/"},
        {6, -1, {0x00, 0x00}, "/*PB-8192*/"},
        {6, -1, {0x7F, 0x7F}, "/*PB8191*/"},
        {6, -1, {0x00, 0x20}, "/*PB-4096*/"},
        {7, -1, {0x7E, 0x7F, 0x09, 0x01, 0xF7}, "/*SYSEX 7E7F0901F7*/"},
        {7, -1, {}, "/*SYSEX */"},
        {1, -1, {0x3C, 0x64}, ""},
        {0, -1, {0x3C, 0x00}, ""},
        // Data bytes print as unsigned values; a damaged note byte keeps its octave only.
        {3, -1, {0xC8, 0xFF}, "/*CC200 255*/"},
        {2, -1, {0x80, 0x00}, "/*PKP o-11 0*/"},
        {6, -1, {0xFF, 0xFF}, "/*PB24703*/"},
    };
    for (const renderrow &r : rows) {
        EXPECT_EQ(rendered(eventof(r.kind, r.metatype, r.data)), r.written) << "kind " << r.kind;
    }
}

TEST(Render, MetaEvents) {
    const renderrow rows[] = {
        {7, 0x51, {0x07, 0xA1, 0x20}, "t120"},
        {7, 0x51, {0x0F, 0x42, 0x40}, "t60"},
        {7, 0x51, {0x09, 0x27, 0xC0}, "t100"},
        {7, 0x51, {0x0A, 0x2C, 0x2B}, "t89"},
        {7, 0x51, {0x04, 0x00, 0x00, 0x00}, "t1"},
        {7, 0x58, {0x04, 0x02, 0x18, 0x08}, "/*Time 4/4*/"},
        {7, 0x58, {0x06, 0x03, 0x18, 0x08}, "/*Time 6/8*/"},
        {7, 0x58, {0x04}, "/*Time */"},
        {7, 0x59, {0xFD, 0x00}, "/*Key Eb Major*/"},
        {7, 0x59, {0x00, 0x01}, "/*Key A Minor*/"},
        {7, 0x59, {0x02, 0x05}, "/*Key B Minor*/"},
        {7, 0x59, {0x08, 0x00}, "/*Key Unknown 0800*/"},
        {7, 0x59, {0xF8, 0x01}, "/*Key Unknown F801*/"},
        {7, 0x59, {}, "/*Key */"},
        {7, 0x00, {0x00, 0x07}, "/*Sequence 7*/"},
        {7, 0x00, {}, "/*Sequence 0*/"},
        {7, 0x20, {0x09}, "/*MIDIchPrefix 9*/"},
        {7, 0x21, {0x01}, "/*Port 1*/"},
        {7, 0x4B, {0x01}, "/*UnknownMeta 4B 01*/"},
        {7, 0x60, {0x01, 0x02}, "/*UnknownMeta 60 0102*/"},
        {7, 0x2F, {}, "/*TrackEnd*/"},
        {7, 0x54, {0x61, 0x1E, 0x00, 0x00, 0x00}, "/*SMPTE 611E000000*/"},
        {7, 0x7F, {0x00, 0x00, 0x41}, "/*SeqencerExculsive 000041*/"},
        {7, 0x03, text("Piano"), "/*TrackTitle Piano*/"},
        {7, 0x02, text("Someone"), "#MAKER Someone*/"},
        {7, 0x0A, text("abc"), "/*MiscText abc*/"},
        {7, 0x01, {}, "/*Text */"},
        {7, 0x04, text("Flute"), "/*Instrument Flute*/"},
        {7, 0x05, text("la"), "/*Lyric la*/"},
        {7, 0x06, text("A"), "/*Marker A*/"},
        {7, 0x07, text("go"), "/*CuePoint go*/"},
        {7, 0x08, text("p"), "/*Program p*/"},
        {7, 0x09, text("d"), "/*Device d*/"},
        {7, 0x0F, text("z"), "/*MiscText z*/"},
        // Further number values: only the last four bytes count, read as signed.
        {7, 0x00, {0x01, 0x00, 0x00, 0x00, 0x07}, "/*Sequence 7*/"},
        {7, 0x21, {0xFF, 0xFF, 0xFF, 0xFF}, "/*Port -1*/"},
        // Tempo out of range gives the lower bound 1, no data (value 0) included.
        {7, 0x51, {}, "t1"},
        {7, 0x51, {0x00, 0x00, 0x00}, "t1"},
        {7, 0x51, {0x03, 0x93, 0x87, 0x00}, "t1"}, // exactly 60000000
        {7, 0x51, {0x03, 0x93, 0x86, 0xFF}, "t1"}, // one below: quotient 1 all the same
        {7, 0x51, {0x00, 0x00, 0x01}, "t60000000"},
        {7, 0x51, {0xFF, 0xFF, 0xFF, 0xFF}, "t1"},
        {7, 0x51, {0x80, 0x00, 0x00, 0x00}, "t1"},
        {7, 0x51, {0x10}, "t3750000"},
        {7, 0x51, {0x01, 0x02, 0x03, 0x04, 0x07, 0xA1, 0x20}, "t1"}, // only the low 32 bits count
        {7, 0x51, {0x01, 0x00, 0x07, 0xA1, 0x20}, "t120"},           // the 0x01 falls off the top
        // Only the low five bits of the power count.
        {7, 0x58, {0x03, 0x1F}, "/*Time 3/-2147483648*/"},
        {7, 0x58, {0x03, 0x20}, "/*Time 3/1*/"},
        {7, 0x58, {0x03, 0xFF}, "/*Time 3/-2147483648*/"},
        {7, 0x59, {0xF9, 0x00}, "/*Key Cb Major*/"},
        {7, 0x59, {0x07, 0x01}, "/*Key A# Minor*/"},
        {7, 0x59, {0x07, 0xFF}, "/*Key A# Minor*/"},
        {7, 0x59, {0x03}, "/*Key */"},
        {7, 0x80, {}, "/*UnknownMeta 80 */"},
        {7, 0xFF, {0xAB}, "/*UnknownMeta FF AB*/"},
        {7, 0x2F, {0x00}, "/*TrackEnd00*/"},
    };
    for (const renderrow &r : rows) {
        EXPECT_EQ(rendered(eventof(r.kind, r.metatype, r.data)), r.written) << "meta type " << r.metatype;
    }
    // Text is copied byte for byte: Shift_JIS, a zero byte, a lone '*' or '/'.
    bytes raw{0x83, 0x73, 0x83, 0x41, 0x83, 0x6D, 0x00, '*', 'x', '/'};
    EXPECT_EQ(rendered(eventof(7, 0x01, raw)), "/*Text " + std::string(raw.begin(), raw.end()) + "*/");
}

TEST(Render, EventsWithoutMetaTypeWriteNoMetaRendering) {
    mmlstream out;
    openmmlstream(out, nullptr);
    bytes data{0x07, 0x64};
    writemidimetaevent(out, eventof(3, -1, data));
    EXPECT_EQ(mmltext(out), "");
}

// A comment cannot be closed from inside: every "*/" of a copied text is
// written as "* /", for every text type that is copied into a comment.
TEST(Render, CommentTextCannotCloseTheComment) {
    struct row {
        const char *text;
        const char *written;
    };
    const row rows[] = {
        {"a*/b", "a* /b"},           {"*/", "* /"},  {"*/*/", "* /* /"},     {"**/", "** /"}, {"a*", "a*"},
        {"/*x*/t120", "/*x* /t120"}, {"* /", "* /"}, {"*/\n*/", "* /\n* /"},
    };
    const struct {
        std::int32_t type;
        const char *label;
    } types[] = {{0x01, "/*Text "},     {0x03, "/*TrackTitle "}, {0x04, "/*Instrument "}, {0x05, "/*Lyric "},
                 {0x06, "/*Marker "},   {0x07, "/*CuePoint "},   {0x08, "/*Program "},    {0x09, "/*Device "},
                 {0x0A, "/*MiscText "}, {0x0D, "/*MiscText "},   {0x0F, "/*MiscText "}};
    for (const auto &type : types) {
        for (const row &r : rows) {
            EXPECT_EQ(rendered(eventof(7, type.type, text(r.text))),
                      std::string(type.label) + r.written + "*/")
                << "meta type " << type.type << " text " << r.text;
        }
    }
}

// The "#MAKER " line stays one line: CR and LF become blanks, all else is copied.
TEST(Render, MakerTextStaysOnItsLine) {
    struct row {
        const char *text;
        const char *written;
    };
    const row rows[] = {
        {"a\r\nb", "#MAKER a  b*/"}, {"\n#TITLE x", "#MAKER  #TITLE x*/"},
        {"x\r", "#MAKER x */"},      {"a*/b", "#MAKER a*/b*/"},
        {"", "#MAKER */"},
    };
    for (const row &r : rows)
        EXPECT_EQ(rendered(eventof(7, 0x02, text(r.text))), r.written) << r.text;
}

TEST(Render, LongDataCrossesTheStreamBuffer) {
    bytes data(700);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>(i);
    std::string hex;
    const char *digits = "0123456789ABCDEF";
    for (unsigned char b : data) {
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    EXPECT_EQ(rendered(eventof(7, -1, data)), "/*SYSEX " + hex + "*/");
    EXPECT_EQ(rendered(eventof(7, 0x7F, data)), "/*SeqencerExculsive " + hex + "*/");

    std::string letters(1000, 'x');
    letters[500] = '*';
    letters[501] = '/';
    std::string expected = letters.substr(0, 501) + " " + letters.substr(501);
    EXPECT_EQ(rendered(eventof(7, 0x05, text(letters))), "/*Lyric " + expected + "*/");
}

TEST(Render, LinePrefix) {
    bytes cc{0x07, 0x64};
    bytes pc{0x05};
    mmlstream out;
    openmmlstream(out, nullptr);
    trackline line{3};
    writemidievent(out, eventof(3, -1, cc), line);
    EXPECT_EQ(mmltext(out), "Tr03 /*CC7 100*/");
    EXPECT_TRUE(line.open);
    writemidievent(out, eventof(4, -1, pc), line);
    EXPECT_EQ(mmltext(out), "Tr03 /*CC7 100*/ /*PC5*/");
    EXPECT_TRUE(line.open);
    // A notice of rights ends the line and stands on its own; the next item
    // opens a new one with the label again.
    writemidievent(out, eventof(7, 0x02, text("Me")), line);
    EXPECT_FALSE(line.open);
    writemidievent(out, eventof(4, -1, pc), line);
    endline(out, line);
    EXPECT_EQ(mmltext(out), "Tr03 /*CC7 100*/ /*PC5*/\n#MAKER Me*/\nTr03 /*PC5*/\n");

    struct row {
        std::int32_t listindex;
        int flag;
        std::int32_t kind;
        std::int32_t metatype;
        bytes data;
        const char *written;
    };
    const row rows[] = {
        {3, 1, 4, -1, pc, "Tr03 /*PC5*/"},
        {3, 0, 4, -1, pc, " /*PC5*/"},
        {0, 1, 4, -1, pc, "Tr00 /*PC5*/"},
        {12, 1, 4, -1, pc, "Tr12 /*PC5*/"},
        {100, 1, 4, -1, pc, "Tr100 /*PC5*/"},
        {7, 1, 7, 0x51, {0x07, 0xA1, 0x20}, "Tr07 t120"},
        // A note event leaves only the prefix behind, and still takes the label.
        {1, 1, 1, -1, {0x3C, 0x64}, "Tr01 "},
        {1, 0, 0, -1, {0x3C, 0x00}, " "},
    };
    for (const row &r : rows) {
        mmlstream line;
        openmmlstream(line, nullptr);
        trackline at{static_cast<std::uint32_t>(r.listindex), r.flag == 0};
        writemidievent(line, eventof(r.kind, r.metatype, r.data), at);
        EXPECT_EQ(mmltext(line), r.written);
        EXPECT_TRUE(at.open);
    }
    EXPECT_EQ(rendered(eventof(4, -1, pc)), "/*PC5*/"); // no flag: no prefix
}

} // namespace
} // namespace mmlscribe
