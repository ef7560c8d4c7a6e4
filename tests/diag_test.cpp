// Each stored diagnostic is the Shift_JIS form of its readable text.
#include <gtest/gtest.h>
#include <iconv.h>

#include <string>
#include <string_view>

#include "diag/diag.h"

namespace mmlscribe {
namespace {

std::string toshiftjis(const std::string &utf8) {
    iconv_t cd = iconv_open("SHIFT_JIS", "UTF-8");
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
    std::string out(utf8.size() * 2 + 16, '\0');
    char *in = const_cast<char *>(utf8.data());
    std::size_t inleft = utf8.size();
    char *outp = out.data();
    std::size_t outleft = out.size();
    std::size_t r = iconv(cd, &in, &inleft, &outp, &outleft);
    EXPECT_NE(r, static_cast<std::size_t>(-1)) << utf8;
    iconv_close(cd);
    out.resize(out.size() - outleft);
    return out;
}

struct storedmessage {
    const char *name;
    std::string_view bytes;
    const char *readable;
};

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
    {"badkind", msg::badkind, "イベントの種類がありえない('A`)"},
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
};

TEST(Diagnostics, StoredBytesAreTheShiftJisOfTheReadableText) {
    for (const auto &m : messages) {
        EXPECT_EQ(toshiftjis(m.readable), std::string(m.bytes)) << m.name;
    }
}

TEST(Diagnostics, FailCarriesTheExactBytes) {
    try {
        fail(join(msg::headersize, decimal(8), "\n"));
        FAIL() << "fail returned";
    } catch (const failure &f) {
        EXPECT_EQ(f.message, join(msg::headersize, "8\n"));
    }
    EXPECT_EQ(lowerhex(0x4d546864u), "4d546864");
    EXPECT_EQ(decimal(-1), "-1");
}

} // namespace
} // namespace mmlscribe
