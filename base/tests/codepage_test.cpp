/*
 * Tests conversions among UTF-8, wide strings and the GBK code page, through both the string
 * helpers and the caller-buffer functions. A parameter table gives each text in all three forms,
 * and each conversion must turn one form exactly into another. Further tests pin measuring, cuts
 * at a short buffer, unusable arguments, dropped bytes, '?' for characters GBK lacks, and an
 * unchanged process locale.
 */
#include <clocale>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bedrock/vq_system.h"

namespace {

// One text in three encodings; name labels the generated test and its failure printout.
struct Text {
    const char* name;
    const char* utf8;
    const wchar_t* wide;
    const char* gbk;
};

const Text kTexts[] = {
    {"zhongwen", "\xE4\xB8\xAD\xE6\x96\x87", L"\u4E2D\u6587", "\xD6\xD0\xCE\xC4"},
    {"hanzi", "\xE6\xB1\x89\xE5\xAD\x97", L"\u6C49\u5B57", "\xBA\xBA\xD7\xD6"},
    {"nihao_mixed", "\xE4\xBD\xA0\xE5\xA5\xBD, ok", L"\u4F60\u597D, ok", "\xC4\xE3\xBA\xC3, ok"},
    {"euro", "\xE2\x82\xAC", L"\u20AC", "\x80"},  // the one single byte above 0x7F of code page 936
    {"ascii", "plain ASCII", L"plain ASCII", "plain ASCII"},
    {"empty", "", L"", ""},
};

void PrintTo(const Text& t, std::ostream* os) { *os << t.name; }

class CodePage : public ::testing::TestWithParam<Text> {};

}  // namespace

TEST_P(CodePage, StringObjectsRoundTrip) {
    const Text& t = GetParam();
    EXPECT_EQ(vq_utf8_to_ansi(t.utf8), t.gbk);
    EXPECT_EQ(vq_ansi_to_utf8(t.gbk), t.utf8);
    EXPECT_EQ(vq_s2ws(t.gbk), t.wide);
    EXPECT_EQ(vq_ws2s(t.wide), t.gbk);
}

TEST_P(CodePage, CallerBuffersHoldTheWholeText) {
    const Text& t = GetParam();
    // Sizes count the terminator: a null buffer with size 0 returns the elements needed, and a
    // buffer of exactly that size is filled and returns the same count.
    const int wideNeeded = static_cast<int>(std::wcslen(t.wide)) + 1;
    EXPECT_EQ(vqStrToUnicode(t.gbk, nullptr, 0), wideNeeded);
    std::vector<wchar_t> wide(wideNeeded, L'#');
    EXPECT_EQ(vqStrToUnicode(t.gbk, wide.data(), wideNeeded), wideNeeded);
    EXPECT_EQ(std::wstring(wide.data()), t.wide);

    const int gbkNeeded = static_cast<int>(std::strlen(t.gbk)) + 1;
    EXPECT_EQ(vqStrToAscii(t.wide, nullptr, 0), gbkNeeded);
    std::vector<char> gbk(gbkNeeded, '#');
    EXPECT_EQ(vqStrToAscii(t.wide, gbk.data(), gbkNeeded), gbkNeeded);
    EXPECT_STREQ(gbk.data(), t.gbk);

    const int utf8Needed = static_cast<int>(std::strlen(t.utf8)) + 1;
    EXPECT_EQ(vqStrToUtf8(t.wide, nullptr, 0), utf8Needed);
    std::vector<char> utf8(utf8Needed, '#');
    EXPECT_EQ(vqStrToUtf8(t.wide, utf8.data(), utf8Needed), utf8Needed);
    EXPECT_STREQ(utf8.data(), t.utf8);
}

INSTANTIATE_TEST_SUITE_P(Texts, CodePage, ::testing::ValuesIn(kTexts),
                         [](const ::testing::TestParamInfo<Text>& i) { return std::string(i.param.name); });

// A short buffer gets whole characters only and a terminator in its last element, and the return
// value is the buffer's size rather than what the full text needs.
TEST(CodePageCut, ShortBufferKeepsWhatFitsAndTerminates) {
    // Five characters into four elements: three of them and a terminator.
    std::vector<wchar_t> wide(4, L'#');
    EXPECT_EQ(vqStrToUnicode("\xD6\xD0\xCE\xC4" "abc", wide.data(), 4), 4);
    EXPECT_EQ(wide[3], L'\0');
    EXPECT_EQ(std::wstring(wide.data()), L"\u4E2D\u6587a");

    // A cut never leaves half a character: three bytes hold one GBK character.
    std::vector<char> gbk(4, '#');
    EXPECT_EQ(vqStrToAscii(L"\u4E2D\u6587", gbk.data(), 4), 4);
    EXPECT_STREQ(gbk.data(), "\xD6\xD0");
    EXPECT_EQ(gbk[3], '\0');

    // One three-byte UTF-8 character and the terminator take four of the five bytes; the second
    // character would need seven bytes in all.
    std::vector<char> utf8(5, '#');
    EXPECT_EQ(vqStrToUtf8(L"\u4E2D\u6587", utf8.data(), 5), 5);
    EXPECT_STREQ(utf8.data(), "\xE4\xB8\xAD");
    EXPECT_EQ(utf8[4], '\0');
}

// Null text, a zero size, or a null buffer with a nonzero size each return 0 without writing.
TEST(CodePageCut, UnusableArgumentsWriteNothing) {
    wchar_t w[4] = {L'#', L'#', L'#', L'#'};
    EXPECT_EQ(vqStrToUnicode(nullptr, w, 4), 0);
    EXPECT_EQ(vqStrToUnicode("abc", w, 0), 0);
    EXPECT_EQ(vqStrToUnicode("abc", nullptr, 3), 0);
    EXPECT_EQ(w[0], L'#');
    EXPECT_EQ(vqStrToAscii(nullptr, nullptr, 0), 0);
    EXPECT_EQ(vqStrToUtf8(nullptr, nullptr, 0), 0);
}

// Bytes that form no character in the source encoding are dropped, not replaced, including a lead
// byte that ends the text.
TEST(CodePageBadInput, BytesThatDoNotConvertAreDropped) {
    EXPECT_EQ(vq_ansi_to_utf8("a\xFF" "b"), "ab");
    EXPECT_EQ(vq_ansi_to_utf8("ab\xD6"), "ab");  // text ends inside a character
    EXPECT_EQ(vq_utf8_to_ansi("a\xC3(b"), "a(b");
    EXPECT_EQ(vq_s2ws("x\xFFy"), L"xy");
}

// A character without a GBK form is written as '?', one per character, so a
// camera name keeps its shape; characters that have one convert.
TEST(CodePageBadInput, CharactersWithoutAGbkFormBecomeQuestionMarks) {
    struct Case {
        const char* utf8;
        const wchar_t* wide;
        const char* gbk;
    };
    const Case cases[] = {
        // "Cámara Ñ ç": á is in GBK (a pinyin letter), Ñ and ç are not.
        {"C\xC3\xA1mara \xC3\x91 \xC3\xA7", L"C\u00E1mara \u00D1 \u00E7", "C\xA8\xA2mara ? ?"},
        {"a\xF0\x9F\x98\x80" "b", L"a\U0001F600b", "a?b"},
        {"\xE0\xB8\x81\xE0\xB8\xA5", L"\u0E01\u0E25", "??"},  // Thai only
        {"\xE4\xB8\xAD", L"\u4E2D", "\xD6\xD0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vq_utf8_to_ansi(c.utf8), c.gbk) << c.gbk;
        EXPECT_EQ(vq_ws2s(c.wide), c.gbk) << c.gbk;
        char buf[32];
        // The count covers the text with its '?' marks plus the terminator.
        EXPECT_EQ(vqStrToAscii(c.wide, buf, sizeof buf), static_cast<int>(std::strlen(c.gbk)) + 1);
        EXPECT_STREQ(buf, c.gbk);
    }
}

TEST(CodePageLocale, ConversionsLeaveTheProcessLocaleAlone) {
    // A null argument only queries the locale, so equal strings before and after show the
    // conversions left the global locale as it was.
    const std::string before = std::setlocale(LC_ALL, nullptr);
    vq_s2ws("\xD6\xD0");
    vq_ws2s(L"\u4E2D");
    EXPECT_EQ(before, std::setlocale(LC_ALL, nullptr));
}
