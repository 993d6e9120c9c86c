/*
 * Tests the INI reader. It covers how lines split into sections, keys and values, how string, int
 * and float reads treat odd values, the checked readers that take a value only when it is whole
 * and in range, and how later files and failed reads leave what is held. One file with every line
 * form is read with LF and with CR LF ends and checked through a lookup table.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>

#include "bedrock/config_ini.h"
#include "test_files.h"

namespace {

// One file with every line form; written with LF and with CR LF ends.
const char* const kIniLines[] = {
    "; leading comment",
    "# hash comment",
    "KeyBeforeSection=1",
    "[default]",
    "  LogLevel = 7  ",
    "\tlogPath=",
    "Dup=3",
    "name = a = b",
    "trail = value ;not a comment",
    " ;x=1",
    "\t#y=2",
    "noequals",
    " = novalue",
    "emptyv =   ",
    "[Default]",
    "LogLevel=9",
    "[other]",
    "key=a[1]",
    "k=v",
    "[default]",
    "Dup=5",
    "Later=yes",
    "[]",
    "orphan=1",
    "[sp ace ]",
    " k\t= v w ",
    "odd]x[y=1",
    "z=2",
    "[last]",
    "final=no line end",
};

// Lookups show the rules. Section names match case-sensitively and keep inner and trailing spaces.
// Keys and values lose surrounding spaces and tabs. A value splits at the first '=' and keeps any
// ';'. An empty value, an empty key, a line without '=', a commented line or a key before any
// section is never found.
struct LookupCase {
    const char* section;
    const char* key;
    const char* expected;  // null: the default comes back
};

// When a section appears again, its new keys join it but the first value of a key wins, so Dup
// stays 3. A line holding brackets anywhere opens a section named from the text after '[':
// "key=a[1]" opens "1" and "odd]x[y=1" opens "y=1", and each takes the keys after it. Keys under
// "[]" are not found with an empty name.
const LookupCase kLookups[] = {
    {"default", "LogLevel", "7"},
    {"Default", "LogLevel", "9"},
    {"DEFAULT", "LogLevel", nullptr},
    {"default", "logPath", nullptr},
    {"default", "Dup", "3"},
    {"default", "Later", "yes"},
    {"default", "name", "a = b"},
    {"default", "trail", "value ;not a comment"},
    {"default", ";x", nullptr},
    {"default", "#y", nullptr},
    {"default", "noequals", nullptr},
    {"default", "", nullptr},
    {"default", "emptyv", nullptr},
    {"default", "KeyBeforeSection", nullptr},
    {"", "KeyBeforeSection", nullptr},
    {"other", "key", nullptr},
    {"other", "k", nullptr},
    {"1", "k", "v"},
    {"", "orphan", nullptr},
    {"sp ace ", "k", "v w"},
    {"sp ace", "k", nullptr},
    {"y=1", "z", "2"},
    {"last", "final", "no line end"},
};

// Joins without a trailing end, so the last line also tests a file that ends without a line break.
std::string JoinLines(const char* end) {
    std::string text;
    for (const char* line : kIniLines) {
        if (!text.empty()) text += end;
        text += line;
    }
    return text;
}

class IniFile : public ::testing::Test {
protected:
    std::string Write(const std::string& name, const std::string& text) {
        std::string path = m_tmp / name;
        WriteWholeFile(path, text);
        return path;
    }
    TempDir m_tmp;
};

TEST_F(IniFile, LookupTableWithLfAndCrLf) {
    // The same table must hold for both line ends, so a trailing CR is never part of a value or
    // section name.
    for (const char* end : {"\n", "\r\n"}) {
        SCOPED_TRACE(end[0] == '\r' ? "CR LF" : "LF");
        CConfigIni ini;
        ASSERT_EQ(ini.ReadConfigFile(Write("a.ini", JoinLines(end)).c_str()), 0);
        for (const LookupCase& c : kLookups) {
            SCOPED_TRACE(std::string("[") + c.section + "] " + c.key);
            EXPECT_EQ(ini.ReadValueString(c.section, c.key, "<def>"),
                      c.expected ? c.expected : "<def>");
        }
    }
}

TEST_F(IniFile, IntAndFloatConversions) {
    CConfigIni ini;
    ASSERT_EQ(ini.ReadConfigFile(Write("n.ini",
                                       "[n]\n"
                                       "commented=7 ;comment\n"
                                       "letters=abc\n"
                                       "signed= -12x\n"
                                       "plus=+5\n"
                                       "hex=0x10\n"
                                       "huge=99999999999\n"
                                       "tiny=-99999999999\n"
                                       "real=2.5\n"
                                       "exp=1e3\n"
                                       "bigreal=1e60\n")
                                     .c_str()),
              0);
    struct IntCase {
        const char* key;
        int def;
        int expected;
    };
    // ReadValueInt reads leading digits after spaces and a sign, as atoi does. "7 ;comment" gives
    // 7, "letters" gives 0 rather than the default, "0x10" stops at the x, and "2.5" gives 2.
    // Values beyond int clamp to INT_MAX or INT_MIN, and a missing key returns the default.
    const IntCase ints[] = {
        {"commented", 1, 7}, {"letters", 1, 0},      {"signed", 1, -12},
        {"plus", 1, 5},      {"hex", 1, 0},          {"huge", 1, INT_MAX},
        {"tiny", 1, INT_MIN}, {"missing", -42, -42}, {"real", 0, 2},
    };
    for (const IntCase& c : ints)
        EXPECT_EQ(ini.ReadValueInt("n", c.key, c.def), c.expected) << c.key;

    struct FloatCase {
        const char* key;
        float def;
        float expected;
    };
    // ReadValueFloat likewise gives 0 for letters and infinity for 1e60, which overflows float. A
    // missing key's default comes back after a pass through six significant digits, so 1234567
    // becomes 1234570.
    const FloatCase floats[] = {
        {"real", 0.f, 2.5f},
        {"exp", 0.f, 1000.f},
        {"letters", 9.f, 0.f},
        {"commented", 0.f, 7.f},
        {"missing", 2.7182818f, 2.71828f},  // the default goes through six digits
        {"missing", 1234567.f, 1234570.f},
        {"bigreal", 0.f, HUGE_VALF},
    };
    for (const FloatCase& c : floats)
        EXPECT_EQ(ini.ReadValueFloat("n", c.key, c.def), c.expected) << c.key;
}

// Settings read by the checked readers are taken only when the whole value is
// a number inside the key's range: what atoi would read from the first
// digits is refused, and no value wraps into the range.
TEST(CheckedNumbers, WholeValueInsideTheRangeOrRefused) {
    struct Case {
        const char* text;
        bool taken;
        long long value;
    };
    const Case wholes[] = {
        {"9010", true, 9010},      {" +42\t", true, 42},      {"-1", true, -1},
        {"0", true, 0},            {"65535", true, 65535},     {"90z1", false, 0},
        {"5s", false, 0},          {"7 ;comment", false, 0},   {"0x10", false, 0},
        {"1e3", false, 0},         {"2.5", false, 0},          {"", false, 0},
        {"+", false, 0},           {"--1", false, 0},          {"65536", false, 0},
        {"-2", false, 0},          {"4294967296", false, 0},   {"4294976306", false, 0},
        {"99999999999999999999999", false, 0},
    };
    // The range -1..65535 is inclusive. Leading and trailing spaces and tabs and one '+' are
    // allowed. Hex, exponents, fractions, trailing text and any value outside the range are
    // refused, which leaves v at 7 and fills why.
    for (const Case& c : wholes) {
        long long v = 7;
        std::string why;
        EXPECT_EQ(vqReadWholeNumber(c.text, -1, 65535, &v, &why), c.taken) << c.text;
        EXPECT_EQ(v, c.taken ? c.value : 7) << c.text;
        EXPECT_EQ(why.empty(), c.taken) << c.text << ": " << why;
    }
    std::string why;
    EXPECT_FALSE(vqReadWholeNumber("90z1", 1, 65535, nullptr, &why));
    EXPECT_EQ(why, "is not a whole number");
    EXPECT_FALSE(vqReadWholeNumber("70000", 1, 65535, nullptr, &why));
    EXPECT_EQ(why, "is outside 1..65535");

    struct RealCase {
        const char* text;
        bool taken;
        double value;
    };
    const RealCase reals[] = {
        {"0.5", true, 0.5}, {" 1e-1 ", true, 0.1}, {"1", true, 1.0},   {"-.5", false, 0},
        {"1.5", false, 0},  {"nan", false, 0},     {"inf", false, 0},  {"0x1p-1", false, 0},
        {"1e999", false, 0}, {"0.5x", false, 0},   {"1,5", false, 0},  {".", false, 0},
        {"1e", false, 0},   {"", false, 0},
    };
    // Within 0..1 only plain decimal forms are taken: "-.5" and "1.5" fall outside, and nan, inf,
    // hex floats, overflow and trailing text are refused.
    for (const RealCase& c : reals) {
        double v = 7;
        EXPECT_EQ(vqReadRealNumber(c.text, 0.0, 1.0, &v), c.taken) << c.text;
        EXPECT_EQ(v, c.taken ? c.value : 7.0) << c.text;
    }
}

TEST_F(IniFile, CheckedReadsTellMissingTakenAndRefused) {
    CConfigIni ini;
    ASSERT_EQ(ini.ReadConfigFile(Write("c.ini",
                                       "[Service]\n"
                                       "port=90z1\n"
                                       "writeTimeoutMs=5000\n"
                                       "ratio=0.25\n"
                                       "porr=9011\n"
                                       "[other]\n"
                                       "x=1\n")
                                     .c_str()),
              0);
    long long n = -5;
    std::string why;
    // Checked reads return -1 for a refused value, 1 for a taken one and 0 for a missing key, and
    // only a taken value replaces the output.
    EXPECT_EQ(ini.ReadCheckedInt("Service", "port", 1, 65535, &n, &why), -1);
    EXPECT_EQ(n, -5);
    EXPECT_EQ(why, "is not a whole number");
    EXPECT_EQ(ini.ReadCheckedInt("Service", "writeTimeoutMs", 1, 600000, &n), 1);
    EXPECT_EQ(n, 5000);
    EXPECT_EQ(ini.ReadCheckedInt("Service", "idleTimeoutMs", 0, 10, &n), 0);
    EXPECT_EQ(n, 5000);
    double r = -1;
    EXPECT_EQ(ini.ReadCheckedFloat("Service", "ratio", 0, 1, &r), 1);
    EXPECT_EQ(r, 0.25);
    EXPECT_EQ(ini.ReadCheckedFloat("Service", "ratio", 0.5, 1, &r, &why), -1);
    EXPECT_EQ(r, 0.25);
    EXPECT_EQ(ini.ReadCheckedFloat("Service", "ratio", 0.1, 0.2, &r, &why), -1);
    EXPECT_EQ(why, "is outside 0.1..0.2");
    // The range in the message is printed in full, here the lowest long long.
    EXPECT_EQ(ini.ReadCheckedInt("Service", "porr", -9223372036854775807LL - 1, 9000, &n, &why), -1);
    EXPECT_EQ(why, "is outside -9223372036854775808..9000");
    // Key names come back in byte order, not file order.
    EXPECT_EQ(ini.ReadKeys("Service"),
              (std::vector<std::string>{"porr", "port", "ratio", "writeTimeoutMs"}));
    EXPECT_TRUE(ini.ReadKeys("missing").empty());
}

TEST_F(IniFile, LaterFileDoesNotReplaceHeldSections) {
    CConfigIni ini;
    // A second file adds only sections not yet held; a held section keeps its keys and gains none,
    // so NewKey stays missing.
    ASSERT_EQ(ini.ReadConfigFile(Write("first.ini", "[default]\nLogLevel=1\n[a]\nx=1\n").c_str()), 0);
    ASSERT_EQ(ini.ReadConfigFile(
                  Write("second.ini", "[default]\nLogLevel=2\nNewKey=3\n[b]\ny=2\n").c_str()),
              0);
    EXPECT_EQ(ini.ReadValueInt("default", "LogLevel", -1), 1);
    EXPECT_EQ(ini.ReadValueInt("default", "NewKey", -1), -1);
    EXPECT_EQ(ini.ReadValueInt("a", "x", -1), 1);
    EXPECT_EQ(ini.ReadValueInt("b", "y", -1), 2);
}

TEST_F(IniFile, UnreadableFileLeavesObjectUnchanged) {
    CConfigIni ini;
    EXPECT_EQ(ini.ReadValueString("default", "k", "before"), "before");
    ASSERT_EQ(ini.ReadConfigFile(Write("ok.ini", "[default]\nk=v\n").c_str()), 0);
    // A missing file, a folder or a null path returns -2 and keeps what was read before.
    EXPECT_EQ(ini.ReadConfigFile((m_tmp / "missing.ini").c_str()), -2);
    EXPECT_EQ(ini.ReadConfigFile(m_tmp.path().c_str()), -2);  // a folder
    EXPECT_EQ(ini.ReadConfigFile(nullptr), -2);
    EXPECT_EQ(ini.ReadValueString("default", "k", "def"), "v");
}

TEST_F(IniFile, EmptyFileGivesDefaults) {
    CConfigIni ini;
    ASSERT_EQ(ini.ReadConfigFile(Write("empty.ini", "").c_str()), 0);
    EXPECT_EQ(ini.ReadValueString("default", "k", "d"), "d");
    EXPECT_EQ(ini.ReadValueInt("default", "k", 12), 12);
    EXPECT_EQ(ini.ReadValueFloat("default", "k", 0.5f), 0.5f);
}

}  // namespace
