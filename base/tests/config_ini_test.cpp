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

struct LookupCase {
    const char* section;
    const char* key;
    const char* expected;  // null: the default comes back
};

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

TEST_F(IniFile, LaterFileDoesNotReplaceHeldSections) {
    CConfigIni ini;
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
