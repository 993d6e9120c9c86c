/*
 * Tests the bedrock system helpers against the real file system, process and clock. Folder
 * creation is checked for missing parents, for backslashes rewritten in the caller's buffer, and
 * for refusal of paths where no folder can be. The working folder is compared with the folder of
 * the loaded libBedrock.so found through /proc/self/maps. The current time is checked against
 * time() read around the call, and the case-blind string comparison is checked over ASCII and
 * non-ASCII bytes. Folder tests use the TempDirTest fixture, which makes a fresh mkdtemp folder
 * before each test and removes the whole tree after it.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bedrock/vq_system.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace {

// A fresh folder per test, removed afterwards.
class TempDirTest : public ::testing::Test {
protected:
    // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array. A failure
    // stops the test before root_ is set.
    void SetUp() override {
        char pattern[] = "/tmp/bedrock_sys_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code overload keeps TearDown from throwing when part of the tree cannot be
        // removed.
        fs::remove_all(root_, ec);
    }
    // vqCreateFolder writes into the caller's buffer.
    static bool create(std::string& path) {
        std::vector<char> buf(path.begin(), path.end());
        buf.push_back('\0');
        const bool ok = vqCreateFolder(buf.data());
        path = buf.data();
        return ok;
    }
    std::string root_;
};

}  // namespace

using CreateFolder = TempDirTest;

TEST_F(CreateFolder, MakesEveryMissingParent) {
    // The cases run in order in one folder. The repeated "/a/b/c" shows an existing folder counts
    // as success, and the last two show trailing and doubled separators are accepted.
    struct Case {
        const char* rel;     // below the temp folder
        const char* exists;  // folder that must exist afterwards
    } cases[] = {
        {"/a/b/c", "/a/b/c"},
        {"/a/b/c", "/a/b/c"},  // already there
        {"/a/x/", "/a/x"},
        {"//a//y//z", "/a/y/z"},
    };
    for (const Case& c : cases) {
        std::string path = root_ + c.rel;
        EXPECT_TRUE(create(path)) << c.rel;
        EXPECT_TRUE(fs::is_directory(root_ + c.exists)) << c.rel;
    }
}

TEST_F(CreateFolder, NormalisesBackslashesInTheCallersBuffer) {
    // root_ already uses forward slashes and the rest uses backslashes, so a correct result
    // contains slashes only.
    std::string path = root_ + "\\logs\\a\\b";
    EXPECT_TRUE(create(path));
    EXPECT_EQ(path, root_ + "/logs/a/b");
    EXPECT_TRUE(fs::is_directory(root_ + "/logs/a/b"));
}

TEST_F(CreateFolder, CreatesRelativePathsBelowTheCurrentFolder) {
    // The outcome is captured in ok and made, and the current folder is restored before they are
    // checked. The rest of the suite therefore runs in the original folder even when this test
    // fails.
    char saved[PATH_MAX];
    ASSERT_NE(::getcwd(saved, sizeof(saved)), nullptr);
    ASSERT_EQ(::chdir(root_.c_str()), 0);
    std::string path = "logs\\a";
    const bool ok = create(path);
    const bool made = fs::is_directory(root_ + "/logs/a");
    ASSERT_EQ(::chdir(saved), 0);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(made);
    // The path stays relative; only its separators change.
    EXPECT_EQ(path, "logs/a");
}

TEST_F(CreateFolder, FailsWhereNoFolderCanBe) {
    // Two cases run into this regular file. The last check shows a failed call leaves it a regular
    // file.
    std::ofstream(root_ + "/file") << "x";
    const std::string longName(300, 'n');  // longer than a file name may be
    std::string deep = root_;
    // Thirty components of 200 characters give over 6000 characters, beyond the 4096 that PATH_MAX
    // is on Linux.
    for (int i = 0; i < 30; ++i) deep += "/" + std::string(200, 'd');  // longer than a path may be
    const std::string cases[] = {
        root_ + "/file",              // a regular file is not a folder
        root_ + "/file/sub",          // a path through a regular file
        root_ + "/ok/" + longName,    // a component the file system refuses
        deep,
        "",
    };
    for (const std::string& c : cases) {
        std::string path = c;
        // substr keeps the failure message short for the long cases.
        EXPECT_FALSE(create(path)) << c.substr(0, 80);
    }
    EXPECT_FALSE(vqCreateFolder(nullptr));
    EXPECT_TRUE(fs::is_regular_file(root_ + "/file"));
}

TEST(WorkingDir, IsTheFolderOfTheLoadedLibrary) {
    // LoadedLibraryPath returns "" when no libBedrock.so mapping is found, which the next
    // assertion catches.
    const std::string expected = fs::path(LoadedLibraryPath("libBedrock.so")).parent_path().string();
    ASSERT_FALSE(expected.empty());
    char out[PATH_MAX + 2];
    ASSERT_TRUE(vqGetWorkingDir(out, sizeof(out), '/'));
    // realpath resolves links and relative parts, so only the folder itself is compared; its
    // result must be released with free.
    char* real = ::realpath(out, nullptr);
    ASSERT_NE(real, nullptr);
    EXPECT_EQ(std::string(real), expected);
    ::free(real);
    EXPECT_NE(out[std::strlen(out) - 1], '/');

    char back[PATH_MAX + 2];
    // With '\\' as separator the text must hold no slash. Turning each backslash back into '/'
    // must give exactly the '/' result.
    ASSERT_TRUE(vqGetWorkingDir(back, sizeof(back), '\\'));
    std::string converted(back);
    EXPECT_EQ(converted.find('/'), std::string::npos);
    for (char& ch : converted)
        if (ch == '\\') ch = '/';
    EXPECT_EQ(converted, out);
}

// For a path of length len, a size of len+1 holds the text and its terminator exactly, yet is
// refused. For example, a 20-character path fails at 21 and succeeds at 22.
TEST(WorkingDir, NeedsRoomForTheTerminatorWithinSizeMinusOne) {
    char full[PATH_MAX + 2];
    ASSERT_TRUE(vqGetWorkingDir(full, sizeof(full), '/'));
    const int len = static_cast<int>(std::strlen(full));

    // Filled with '#' so that an untouched buffer can be seen after the refused call.
    std::vector<char> buf(len + 2, '#');
    EXPECT_FALSE(vqGetWorkingDir(buf.data(), len + 1, '/'));
    EXPECT_EQ(buf[0], '#');  // left unchanged
    EXPECT_TRUE(vqGetWorkingDir(buf.data(), len + 2, '/'));
    EXPECT_STREQ(buf.data(), full);

    EXPECT_FALSE(vqGetWorkingDir(nullptr, 100, '/'));
    EXPECT_FALSE(vqGetWorkingDir(buf.data(), 0, '/'));
}

TEST(CurrentTime, MatchesTheLocalClock) {
    // ms starts at -1, so the range check fails if the call never writes it.
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = -1;
    const time_t before = ::time(nullptr);
    vqGetCurrentTime(&y, &mo, &d, &h, &mi, &s, &ms);
    const time_t after = ::time(nullptr);
    // The reported fields are rebuilt into a time_t with mktime, which reads them as local time.
    // tm_isdst = -1 lets mktime choose daylight saving itself, and the one-second margins allow
    // for the clock ticking between the calls.
    struct tm t;
    std::memset(&t, 0, sizeof(t));
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    t.tm_isdst = -1;
    const time_t read = ::mktime(&t);
    EXPECT_GE(read, before - 1);
    EXPECT_LE(read, after + 1);
    EXPECT_GE(ms, 0);
    EXPECT_LE(ms, 999);
    // All-null outputs must be accepted.
    vqGetCurrentTime(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

TEST(StrSameNoCase, IgnoresAsciiCaseOnly) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"Bedrock.INI", "bedrock.ini", true}, {"", "", true},          {"abc", "abcd", false},
        {"abcd", "abc", false},               {"a-z", "A-Z", true},    {"[", "{", false},
        {"\xC4\xE3", "\xC4\xE3", true},       {"\xE4", "\xC4", false}, {nullptr, "a", false},
        {nullptr, nullptr, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vqStrSameNoCase(c.a, c.b), c.same) << (c.a ? c.a : "null") << " / " << (c.b ? c.b : "null");
    }
}
