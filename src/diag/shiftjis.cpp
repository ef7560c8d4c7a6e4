#include "diag/shiftjis.h"

#include <algorithm>
#include <iterator>

namespace mmlscribe {

namespace {

// Made from the readable texts of the messages with iconv (SHIFT_JIS); the
// diagnostics' test checks every entry, and every message, against iconv.
constexpr shiftjischaracter table[] = {
    {0x8141, 0x3001}, // 、
    {0x8145, 0x30FB}, // ・
    {0x814C, 0x00B4}, // ´
    {0x814D, 0xFF40}, // ｀
    {0x815B, 0x30FC}, // ー
    {0x82A0, 0x3042}, // あ
    {0x82A2, 0x3044}, // い
    {0x82A4, 0x3046}, // う
    {0x82A6, 0x3048}, // え
    {0x82A8, 0x304A}, // お
    {0x82A9, 0x304B}, // か
    {0x82AA, 0x304C}, // が
    {0x82AB, 0x304D}, // き
    {0x82AC, 0x304E}, // ぎ
    {0x82AF, 0x3051}, // け
    {0x82B1, 0x3053}, // こ
    {0x82B3, 0x3055}, // さ
    {0x82B5, 0x3057}, // し
    {0x82B6, 0x3058}, // じ
    {0x82B7, 0x3059}, // す
    {0x82BB, 0x305D}, // そ
    {0x82BD, 0x305F}, // た
    {0x82BE, 0x3060}, // だ
    {0x82C1, 0x3063}, // っ
    {0x82C4, 0x3066}, // て
    {0x82C5, 0x3067}, // で
    {0x82C6, 0x3068}, // と
    {0x82C7, 0x3069}, // ど
    {0x82C8, 0x306A}, // な
    {0x82C9, 0x306B}, // に
    {0x82CB, 0x306D}, // ね
    {0x82CC, 0x306E}, // の
    {0x82CD, 0x306F}, // は
    {0x82DC, 0x307E}, // ま
    {0x82DF, 0x3081}, // め
    {0x82E0, 0x3082}, // も
    {0x82E2, 0x3084}, // や
    {0x82E6, 0x3088}, // よ
    {0x82E8, 0x308A}, // り
    {0x82E9, 0x308B}, // る
    {0x82EA, 0x308C}, // れ
    {0x82ED, 0x308F}, // わ
    {0x82F0, 0x3092}, // を
    {0x82F1, 0x3093}, // ん
    {0x8340, 0x30A1}, // ァ
    {0x8343, 0x30A4}, // イ
    {0x8349, 0x30AA}, // オ
    {0x834E, 0x30AF}, // ク
    {0x834F, 0x30B0}, // グ
    {0x8354, 0x30B5}, // サ
    {0x8356, 0x30B7}, // シ
    {0x8358, 0x30B9}, // ス
    {0x8359, 0x30BA}, // ズ
    {0x835E, 0x30BF}, // タ
    {0x835F, 0x30C0}, // ダ
    {0x8360, 0x30C1}, // チ
    {0x8362, 0x30C3}, // ッ
    {0x8365, 0x30C6}, // テ
    {0x8366, 0x30C7}, // デ
    {0x8367, 0x30C8}, // ト
    {0x836A, 0x30CB}, // ニ
    {0x836F, 0x30D0}, // バ
    {0x8374, 0x30D5}, // フ
    {0x8375, 0x30D6}, // ブ
    {0x8378, 0x30D9}, // ベ
    {0x8379, 0x30DA}, // ペ
    {0x8380, 0x30E0}, // ム
    {0x8387, 0x30E7}, // ョ
    {0x8389, 0x30E9}, // ラ
    {0x838B, 0x30EB}, // ル
    {0x8393, 0x30F3}, // ン
    {0x83D6, 0x03C9}, // ω
    {0x88E1, 0x9055}, // 違
    {0x899E, 0x5FDC}, // 応
    {0x89F0, 0x89E3}, // 解
    {0x89F3, 0x58CA}, // 壊
    {0x8A4A, 0x958B}, // 開
    {0x8AD4, 0x9593}, // 間
    {0x8ADC, 0x542B}, // 含
    {0x8BB2, 0x631F}, // 挟
    {0x8CC0, 0x9650}, // 限
    {0x8CF8, 0x52B9}, // 効
    {0x8D87, 0x5408}, // 合
    {0x8D9E, 0x8FBC}, // 込
    {0x8DC5, 0x6700}, // 最
    {0x8E6E, 0x59CB}, // 始
    {0x8E77, 0x6307}, // 指
    {0x8E7E, 0x6B62}, // 止
    {0x8E9E, 0x6642}, // 時
    {0x8EAE, 0x5F0F}, // 式
    {0x8EC0, 0x5B9F}, // 実
    {0x8EED, 0x7A2E}, // 種
    {0x8F49, 0x7D42}, // 終
    {0x8F6F, 0x51FA}, // 出
    {0x8F89, 0x521D}, // 初
    {0x8F91, 0x66F8}, // 書
    {0x8FE3, 0x4E0A}, // 上
    {0x8FE4, 0x4E08}, // 丈
    {0x8FEA, 0x5834}, // 場
    {0x91B1, 0x7D9A}, // 続
    {0x91CE, 0x5BFE}, // 対
    {0x91E5, 0x5927}, // 大
    {0x9286, 0x4E2D}, // 中
    {0x92B4, 0x8D85}, // 超
    {0x92E8, 0x5B9A}, // 定
    {0x9372, 0x9014}, // 途
    {0x9396, 0x5F53}, // 当
    {0x93AF, 0x540C}, // 同
    {0x93FC, 0x5165}, // 入
    {0x945C, 0x80FD}, // 能
    {0x9576, 0x592B}, // 夫
    {0x95AA, 0x5206}, // 分
    {0x95CF, 0x5909}, // 変
    {0x95F6, 0x5D29}, // 崩
    {0x95FB, 0x65B9}, // 方
    {0x967B, 0x672C}, // 本
    {0x96B3, 0x7121}, // 無
    {0x96BC, 0x540D}, // 名
    {0x97CD, 0x529B}, // 力
    {0x97DE, 0x985E}, // 類
};

constexpr char32_t replacement = 0xFFFD;

bool leadbyte(unsigned char b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
bool trailbyte(unsigned char b) { return b >= 0x40 && b <= 0xFC && b != 0x7F; }

char32_t doublebyte(std::uint16_t code) {
    const auto *found =
        std::lower_bound(std::begin(table), std::end(table), code,
                         [](const shiftjischaracter &c, std::uint16_t key) { return c.code < key; });
    return found != std::end(table) && found->code == code ? found->unicode : replacement;
}

} // namespace

std::span<const shiftjischaracter> shiftjistable() { return table; }

std::u32string fromshiftjis(std::string_view bytes) {
    std::u32string points;
    points.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x80) {
            points.push_back(b);
        } else if (b >= 0xA1 && b <= 0xDF) {
            points.push_back(0xFF61 + (b - 0xA1));
        } else if (leadbyte(b) && i + 1 < bytes.size() &&
                   trailbyte(static_cast<unsigned char>(bytes[i + 1]))) {
            points.push_back(
                doublebyte(static_cast<std::uint16_t>(b << 8 | static_cast<unsigned char>(bytes[i + 1]))));
            ++i;
        } else {
            points.push_back(replacement);
        }
    }
    return points;
}

void appendutf8(std::string &out, char32_t point) {
    if (point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) point = replacement;
    if (point < 0x80) {
        out.push_back(static_cast<char>(point));
    } else if (point < 0x800) {
        out.push_back(static_cast<char>(0xC0 | point >> 6));
        out.push_back(static_cast<char>(0x80 | (point & 0x3F)));
    } else if (point < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | point >> 12));
        out.push_back(static_cast<char>(0x80 | (point >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (point & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | point >> 18));
        out.push_back(static_cast<char>(0x80 | (point >> 12 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (point >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (point & 0x3F)));
    }
}

void appendutf16(std::u16string &out, char32_t point) {
    if (point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) point = replacement;
    if (point < 0x10000) {
        out.push_back(static_cast<char16_t>(point));
    } else {
        point -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 | point >> 10));
        out.push_back(static_cast<char16_t>(0xDC00 | (point & 0x3FF)));
    }
}

} // namespace mmlscribe
