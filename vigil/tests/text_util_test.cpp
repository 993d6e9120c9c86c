// Text, folder and time helpers of the camera objects.

#include "text_util.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>

namespace {

struct ReplaceCase {
    const char* text;
    const char* from;
    const char* to;
    const char* expected;
};

TEST(TextUtil_ReplaceAll, ReplacesEveryOccurrenceAndEnds) {
    // The replacement is not searched again: "aaa" with a→aa becomes six a's instead of growing
    // forever, and "abab" with ab→xaby gives "xabyxaby" even though the replacement contains the
    // pattern.
    const ReplaceCase cases[] = {
        {"a\\b\\c", "\\", "/", "a/b/c"},    {"aaa", "a", "aa", "aaaaaa"},  // replacement holds the
                                                                           // searched text
        {"abab", "ab", "xaby", "xabyxaby"}, {"path", "x", "y", "path"},   {"", "a", "b", ""},
        {"keep", "", "z", "keep"},  // empty pattern changes nothing
        {"one two", " ", "", "onetwo"},
    };
    for (const ReplaceCase& c : cases) {
        std::string text = c.text;
        // ReplaceAll edits the string in place and returns a reference to that same string, which
        // the address comparison checks.
        EXPECT_EQ(&vigil::ReplaceAll(text, c.from, c.to), &text);
        EXPECT_EQ(text, c.expected) << c.text << " / " << c.from << " -> " << c.to;
    }
}

TEST(TextUtil_StripFileName, CutsAtLastSlash) {
    const struct {
        const char* path;
        const char* expected;
    } cases[] = {
        {"d:/varnoq/bestface.jpg", "d:/varnoq"},
        {"/bestface.jpg", "/bestface.jpg"},  // the only '/' is the first character
        {"name.jpg", "name.jpg"},
        {"a/b/", "a/b"},
        {"", ""},
    };
    for (const auto& c : cases) {
        // Every case's path is well under 64 bytes, so strcpy stays within buf.
        char buf[64];
        std::strcpy(buf, c.path);
        vigil::StripFileName(buf);
        EXPECT_STREQ(buf, c.expected) << c.path;
    }
}

TEST(TextUtil_InPlaceEdits, LowerCaseAndDevicePath) {
    char text[] = "USB#VID_1234&PID_ABCD#\xc4\xe3";
    vigil::ToLowerInPlace(text);
    EXPECT_STREQ(text, "usb#vid_1234&pid_abcd#\xc4\xe3");  // GBK bytes kept

    // CopyDevicePathId turns each '#' into '\\' one byte for one, so a buffer the size of text is
    // enough for the copy.
    char out[sizeof(text)];
    vigil::CopyDevicePathId(text, out);
    EXPECT_STREQ(out, "usb\\vid_1234&pid_abcd\\\xc4\xe3");
}

TEST(TextUtil_CodePages, RoundTripThroughGbk) {
    const std::string utf8 = "\xe6\xb4\xbb\xe4\xbd\x93 ok";  // "live body" in Chinese
    std::string ansi, back;
    vigil::Utf8ToAnsi(utf8, ansi);
    // Each of the two Chinese characters is three UTF-8 bytes and becomes two GBK bytes; " ok"
    // passes through unchanged, and the reverse call must give back the original bytes.
    EXPECT_EQ(ansi, "\xbb\xee\xcc\xe5 ok");
    vigil::AnsiToUtf8(ansi, back);
    EXPECT_EQ(back, utf8);

    char small[3];
    // Six characters into a 3-byte buffer: the call reports failure but still ends the buffer with
    // '\0'.
    EXPECT_FALSE(vigil::WideToAnsi(L"abcdef", small, sizeof(small)));
    EXPECT_EQ(small[sizeof(small) - 1], '\0');
    char enough[16];
    // L"\x6d3b" is the first of those characters as one wide character; it must give the same two
    // GBK bytes as in the UTF-8 conversion above.
    ASSERT_TRUE(vigil::WideToAnsi(L"\x6d3b ok", enough, sizeof(enough)));
    EXPECT_STREQ(enough, "\xbb\xee ok");
}

class TextUtil_Folders : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test gets its own fresh folder, so the parent and permission checks see nothing
        // left behind by another test.
        char tmpl[] = "/tmp/vigil_text_XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(root); }
    std::string root;
};

TEST_F(TextUtil_Folders, CreatesMissingParentsOwnerOnly) {
    const std::string deep = root + "/a/b/c";
    ASSERT_TRUE(vigil::CreateDirectories(deep.c_str()));
    EXPECT_TRUE(vigil::FileExists(deep.c_str()));
    struct stat st;
    ASSERT_EQ(::stat((root + "/a").c_str(), &st), 0);
    // Masking with 0777 drops the file-type bits, so only the permission bits of the created
    // parent "a" are compared with owner-only 0700.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Existing path: nothing to do.
    EXPECT_TRUE(vigil::CreateDirectories(deep.c_str()));
}

TEST_F(TextUtil_Folders, MissingRootCreatesNothing) {
    // The text up to the first '/' must exist: "missing/" does not, relative
    // to the test's working directory.
    const std::string rel = "vigil_text_missing_root_xyz/a/b";
    EXPECT_FALSE(vigil::CreateDirectories(rel.c_str()));
    // The failed call leaves no partial tree behind in the working directory.
    EXPECT_FALSE(vigil::FileExists("vigil_text_missing_root_xyz"));
    // A null path is answered false.
    EXPECT_FALSE(vigil::FileExists(nullptr));
}

TEST(TextUtil_Stopwatch, CountsSleptTime) {
    vigil::Stopwatch watch;
    vigil::SleepMs(20);
    const int first = watch.ElapsedMs();
    // Sleeping 20 ms gives a lower bound only; the upper end is left open because the sleep may
    // overrun.
    EXPECT_GE(first, 20);
    watch.Restart();
    // Restart moves the start point to now, so the new reading falls below the first one.
    EXPECT_LT(watch.ElapsedMs(), first);

    int year = 0, month = 0, day = 0, hour = -1, ms = -1;
    // Null minute and second pointers are skipped; only the parts that were asked for are written.
    vigil::GetLocalTimeParts(&year, &month, &day, &hour, nullptr, nullptr, &ms);
    // Range checks only, since the test cannot know the clock's actual value.
    EXPECT_GE(year, 2024);
    EXPECT_TRUE(month >= 1 && month <= 12 && day >= 1 && day <= 31);
    EXPECT_TRUE(hour >= 0 && hour < 24 && ms >= 0 && ms < 1000);
}

}  // namespace
