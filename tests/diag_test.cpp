// Each stored diagnostic is the Shift_JIS form of its readable text.
#include <gtest/gtest.h>
#include <iconv.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

#include "diag/diag.h"
#include "diag/readable.h"
#include "diag/shiftjis.h"

namespace mmlscribe {
namespace {

// Expected bytes come from iconv, not from the project's own table, so a mistake in that table or
// in a stored message cannot hide by agreeing with itself. Text that Shift_JIS cannot hold makes
// iconv fail, and the text is then printed with the failure.
std::string toshiftjis(const std::string &utf8) {
    iconv_t cd = iconv_open("SHIFT_JIS", "UTF-8");
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
    // Shift_JIS needs at most two bytes for a character and UTF-8 at least one, so twice the input
    // size is enough. A three-byte kana gets a buffer of 22 bytes and fills 2.
    std::string out(utf8.size() * 2 + 16, '\0');
    // iconv's signature takes a non-const input pointer, though it moves only the pointer and
    // leaves the text as it is.
    char *in = const_cast<char *>(utf8.data());
    std::size_t inleft = utf8.size();
    char *outp = out.data();
    std::size_t outleft = out.size();
    // iconv advances both pointers and lowers both counts as it goes. Its result is a count of
    // inexact conversions, so only the value -1 means failure.
    std::size_t r = iconv(cd, &in, &inleft, &outp, &outleft);
    EXPECT_NE(r, static_cast<std::size_t>(-1)) << utf8;
    iconv_close(cd);
    // outleft is the unused tail: 22 bytes with 20 left are cut to 2, so no padding zeros enter
    // the comparison.
    out.resize(out.size() - outleft);
    return out;
}

struct storedmessage {
    const char *name;
    std::string_view bytes;
    const char *readable;
};

// Two tests walk this table, one in each direction of the conversion. A new message needs its own
// row here, because the test that reads messages.h compares the names with messagekinds() and not
// with this table.
const storedmessage messages[] = {
    {"nomemnewmidiseq", msg::nomemnewmidiseq, "mallocできね('A`) newmidiseq\n"},
    {"nomemnewmidichlist", msg::nomemnewmidichlist, "mallocできね('A`) newmidichlist\n"},
    {"nomemnewmidievent", msg::nomemnewmidievent, "mallocできね('A`) newmidievent\n"},
    {"nomemreadtrack", msg::nomemreadtrack, "mallocできね('A`) readtrack\n"},
    {"nomemnewmmlnotecursor", msg::nomemnewmmlnotecursor, "mallocできね('A`) newmmlnotecursor\n"},
    {"nomemmain", msg::nomemmain, "mallocできね('A`) main\n"},
    {"nomemnewmeasuregrid", msg::nomemnewmeasuregrid, "mallocできね('A`) newmeasuregrid\n"},
    {"inputopen", msg::inputopen, "入力ファイル開けない('A`)\n"},
    {"notmthd", msg::notmthd, "MThdで始まってない('A`) これ本当に.midファイル?"},
    {"headersize", msg::headersize, "MThdのサイズが違う('A`)"},
    {"format2", msg::format2, "すまない、Format2は対応してないんだ(´・ω・｀)\n"},
    {"badformat", msg::badformat, "Format0でも1でもない('A`)"},
    {"timecode1", msg::timecode1, "分解能がまさかの実時間方式('A`)"},
    {"timecode2", msg::timecode2, "\nそのまま続けるけどきっと大崩壊するよ(´・ω・｀)\n"},
    {"notmtrk", msg::notmtrk, "MTrkで始まってない('A`)"},
    {"track", msg::track, " トラック"},
    {"longquantity", msg::longquantity, "デルタタイムでかすぎだが大丈夫か?"},
    {"outputopen", msg::outputopen, "出力ファイル開けない('A`)\n"},
    {"noinput", msg::noinput, ".midファイル指定して(´・ω・｀)"},
    {"badswitch", msg::badswitch,
     "無効なスイッチ? "
     "ファイル名は最初に入れて、スペースが含まれる場合はダブルクオテーションで挟んでね(´・ω・｀) "},
    {"badtimebase", msg::badtimebase, "いや、その/t はおかしい(´・ω・｀)"},
    {"truncatedheader", msg::truncatedheader, "ファイルが途中で終わってる('A`) MThd\n"},
    {"truncatedtrack", msg::truncatedtrack, "ファイルが途中で終わってる('A`) トラック"},
    {"norunningstatus", msg::norunningstatus, "ランニングステータスがないのにデータバイト('A`) トラック"},
    {"outputwrite", msg::outputwrite, "出力ファイルに書き込めない('A`)\n"},
    {"outputlimit", msg::outputlimit, "出力が上限を超えるので止めた('A`) 上限は/Lで変えてね(´・ω・｀)\n"},
    {"inputtoolarge", msg::inputtoolarge, "入力ファイルが大きすぎる('A`) 2GiBまでにしてね(´・ω・｀)\n"},
    {"sameoutput", msg::sameoutput, "出力ファイルが同じになる入力がある('A`) "},
    {"outputisinput", msg::outputisinput, "出力ファイルが入力ファイルと同じ('A`)\n"},
};

TEST(Diagnostics, StoredBytesAreTheShiftJisOfTheReadableText) {
    for (const auto &m : messages) {
        EXPECT_EQ(toshiftjis(m.readable), std::string(m.bytes)) << m.name;
    }
}

TEST(Diagnostics, FailCarriesTheExactBytes) {
    try {
        fail(join(msg::headersize, decimal(8), "\n"));
        // Without this the test would pass with nothing compared if fail came back instead of
        // throwing.
        FAIL() << "fail returned";
    } catch (const failure &f) {
        // Built from "8\n" in one piece where the call above passes two, so join must add nothing
        // between its parts.
        EXPECT_EQ(f.message, join(msg::headersize, "8\n"));
    }
    EXPECT_EQ(lowerhex(0x4d546864u), "4d546864");
    EXPECT_EQ(decimal(-1), "-1");
}

// The converter's table: each double-byte character is what iconv makes of
// it, and every stored message converts back to its readable text.
TEST(Diagnostics, ShiftJisTableAgreesWithIconv) {
    // The comparison below is strict, so a code listed twice fails just as one out of order does.
    unsigned previous = 0;
    for (const shiftjischaracter &c : shiftjistable()) {
        EXPECT_GT(c.code, previous) << "the table is sorted by code";
        previous = c.code;
        std::string utf8;
        appendutf8(utf8, c.unicode);
        // The lead byte is the high half of the code and comes first: 0x82A0 becomes 82 A0.
        const std::string bytes{static_cast<char>(c.code >> 8), static_cast<char>(c.code & 0xFF)};
        EXPECT_EQ(toshiftjis(utf8), bytes) << std::hex << c.code;
    }
    for (const auto &m : messages)
        EXPECT_EQ(readableutf8(m.bytes, false), m.readable) << m.name;
}

TEST(Diagnostics, ShiftJisOutsideTheTable) {
    // The byte B1 stands alone and becomes U+FF71, which is EF BD B1 in UTF-8. What cannot be
    // converted becomes U+FFFD (EF BF BD), and reading goes on, so the z near the end survives.
    std::string out;
    for (char32_t point : fromshiftjis("a\xB1\x88\x9F\x81\xFF\x80z\x82"))
        appendutf8(out, point);
    // ASCII, a half-width katakana, a kanji the messages lack, a bad trail
    // byte, a byte that leads nothing and a lead byte at the end.
    EXPECT_EQ(out, "a\xEF\xBD\xB1\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDz\xEF\xBF\xBD");
    std::u16string wide;
    for (char32_t point : fromshiftjis(msg::noinput))
        appendutf16(wide, point);
    EXPECT_EQ(wide, u".midファイル指定して(´・ω・｀)");
    wide.clear();
    // A point above U+FFFF takes two UTF-16 units: 0x1F3B5 less 0x10000 is 0xF3B5, which gives
    // D83C DFB5.
    appendutf16(wide, U'\U0001F3B5');
    EXPECT_EQ(wide, u"\U0001F3B5");
}

// Every message of messages.h has its kind and its English (but the two
// pieces that stand inside other messages).
TEST(Diagnostics, EveryMessageHasAnEnglishLine) {
    std::ifstream file(MMLSCRIBE_SOURCE_DIR "/src/diag/messages.h");
    std::stringstream text;
    text << file.rdbuf();
    // The regex iterator and its matches point into this string, so it has to be a named variable
    // that outlives the loop.
    const std::string source = text.str();
    std::set<std::string> declared;
    // Only declarations spelled exactly like this are found; a message declared in another form
    // would be missing from the set.
    const std::regex declaration(R"(inline constexpr std::string_view (\w+) =)");
    for (std::sregex_iterator i(source.begin(), source.end(), declaration), end; i != end; ++i)
        declared.insert((*i)[1]);
    // If the header cannot be opened the text is empty, and the test stops here rather than
    // comparing against nothing.
    ASSERT_GT(declared.size(), 20u);
    declared.erase("track");
    declared.erase("timecode2");
    std::set<std::string> named;
    for (const messagekind &kind : messagekinds()) {
        named.insert(kind.name);
        EXPECT_FALSE(kind.english.empty()) << kind.name;
        // The English is printed as a single line with its own line end, so it may not contain
        // one.
        EXPECT_EQ(kind.english.find('\n'), std::string_view::npos) << kind.name;
    }
    // Equality works both ways: a message without a kind fails, and so does a kind whose message
    // is gone.
    EXPECT_EQ(named, declared);
}

// An unknown head gives a placeholder instead of an empty string, so the expected text shows
// plainly that the lookup missed.
std::string englishof(std::string_view head) {
    for (const messagekind &kind : messagekinds())
        if (kind.head == head) return std::string(kind.english);
    return "(no such kind)";
}

// Several messages in one text, as warnings come in one piece, each with its
// English on a line of its own; values and arguments kept as given.
TEST(Diagnostics, ReadableMessagesOneByOne) {
    const std::string twowarnings = join(msg::longquantity, "268435455\n", msg::longquantity, "-1\n");
    const std::string long1 = "デルタタイムでかすぎだが大丈夫か?268435455\n";
    const std::string long2 = "デルタタイムでかすぎだが大丈夫か?-1\n";
    // Diagnostics are Shift_JIS, the other two fields UTF-8. In the second row timecode2 begins
    // with a line end yet still belongs to timecode1, so their English comes once, after both
    // lines.
    const struct {
        std::string diagnostics;
        std::string plain;   // readableutf8 without English
        std::string english; // with it
    } cases[] = {
        {twowarnings, long1 + long2,
         long1 + englishof(msg::longquantity) + "\n" + long2 + englishof(msg::longquantity) + "\n"},
        {join(msg::timecode1, "59176", msg::timecode2, msg::notmtrk, "52494646", msg::track, "2\n"),
         "分解能がまさかの実時間方式('A`)59176\nそのまま続けるけどきっと大崩壊するよ(´・ω・｀)\n"
         "MTrkで始まってない('A`)52494646 トラック2\n",
         "分解能がまさかの実時間方式('A`)59176\nそのまま続けるけどきっと大崩壊するよ(´・ω・｀)\n" +
             englishof(msg::timecode1) + "\nMTrkで始まってない('A`)52494646 トラック2\n" +
             englishof(msg::notmtrk) + "\n"},
        // An argument is given text, whatever bytes it holds: one message.
        {join(msg::badswitch, "/X", msg::inputopen, "\xE6\x9B\xB2"),
         "無効なスイッチ? "
         "ファイル名は最初に入れて、スペースが含まれる場合はダブルクオテーションで挟んでね(´・ω・｀) "
         "/X" +
             std::string(msg::inputopen) + "\xE6\x9B\xB2",
         "無効なスイッチ? "
         "ファイル名は最初に入れて、スペースが含まれる場合はダブルクオテーションで挟んでね(´・ω・｀) "
         "/X" +
             std::string(msg::inputopen) + "\xE6\x9B\xB2\n" + englishof(msg::badswitch) + "\n"},
        // Text that begins no message: converted, without English, up to the next message.
        {join("\x82\xA0?", msg::format2), "あ?すまない、Format2は対応してないんだ(´・ω・｀)\n",
         "あ?すまない、Format2は対応してないんだ(´・ω・｀)\n" + englishof(msg::format2) + "\n"},
        {"", "", ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(readableutf8(c.diagnostics, false), c.plain);
        // A message that does not end its line, like the badswitch row, gets a line end before its
        // English.
        EXPECT_EQ(readableutf8(c.diagnostics, true), c.english);
        // The pieces hold every byte of the text, in order.
        std::string joined;
        // The pieces carry the original Shift_JIS bytes, not converted text, which is why they can
        // be compared with the input itself.
        for (const diagnosticpiece &piece : readablepieces(c.diagnostics, false))
            joined.append(piece.text);
        EXPECT_EQ(joined, c.diagnostics);
    }
}

} // namespace
} // namespace mmlscribe
