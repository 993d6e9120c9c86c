// The library's settings: numbers read whole and within their keys' ranges,
// refusals named in the day log.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "aperture_config.h"
#include "aperture_log.h"
#include "support/test_env.h"

namespace {

// Points APERTURE_CONFIG at a file of the given text for the scope.
class OtherConfig {
public:
    explicit OtherConfig(const std::string& text) : m_saved(getenv("APERTURE_CONFIG")) {
        std::ofstream(Path()) << text;
        setenv("APERTURE_CONFIG", Path().c_str(), 1);
    }
    ~OtherConfig() { setenv("APERTURE_CONFIG", m_saved.c_str(), 1); }
    static std::string Path() { return aptest::TempDir() + "/other_config.ini"; }

private:
    std::string m_saved;
};

struct SettingsCase {
    const char* text;  // lines of [default]
    int logLevel;
    int keepDays;
    int fillWindow;
    std::vector<std::string> refused;
};

TEST(ApertureSettings, NumbersAreReadWholeAndWithinTheirRanges) {
    const SettingsCase cases[] = {
        {"", 7, 5, 0, {}},
        {"LogLevel=31\nLogKeepDays=30\ndisplay_video_maxsize=1\n", 31, 30, 1, {}},
        // 0 or less keeps every day file.
        {"LogLevel=0\nLogKeepDays=-1\n", 0, -1, 0, {}},
        // Leading digits are not taken for the whole value.
        {"LogLevel=31 ;all\nLogKeepDays=30d\ndisplay_video_maxsize=1 yes\n", 7, 5, 0,
         {"LogLevel=31 ;all is not a whole number", "LogKeepDays=30d is not a whole number",
          "display_video_maxsize=1 yes is not a whole number"}},
        {"LogLevel=256\nLogKeepDays=99999999999\ndisplay_video_maxsize=2\n", 7, 5, 0,
         {"LogLevel=256 is outside 0..255", "LogKeepDays=99999999999 is outside",
          "display_video_maxsize=2 is outside 0..1"}},
        {"LogLevel=\x1b[2J\n", 7, 5, 0, {"LogLevel=\\x1b[2J is not a whole number"}},
    };
    for (const SettingsCase& c : cases) {
        SCOPED_TRACE(c.text);
        OtherConfig config(std::string("[default]\n") + c.text);
        aperture::ApertureSettings s;
        ASSERT_TRUE(aperture::LoadSettings(&s));
        EXPECT_EQ(s.logLevel, c.logLevel);
        EXPECT_EQ(s.logKeepDays, c.keepDays);
        EXPECT_EQ(s.displayVideoMaxsize, c.fillWindow);
        ASSERT_EQ(s.refused.size(), c.refused.size());
        for (size_t i = 0; i < c.refused.size(); ++i) {
            EXPECT_EQ(s.refused[i].rfind(c.refused[i], 0), 0u) << s.refused[i];
        }
    }
}

// A file that cannot be read leaves the defaults, and no refusal of an
// earlier read to be logged as news of this one.
TEST(ApertureSettings, UnreadFileLeavesNoEarlierRefusal) {
    aperture::ApertureSettings s;
    OtherConfig config("[default]\nLogLevel=all\n");
    ASSERT_TRUE(aperture::LoadSettings(&s));
    ASSERT_EQ(s.refused.size(), 1u);
    EXPECT_EQ(s.file, OtherConfig::Path());
    ASSERT_EQ(std::remove(OtherConfig::Path().c_str()), 0);
    EXPECT_FALSE(aperture::LoadSettings(&s));
    EXPECT_TRUE(s.refused.empty());
    EXPECT_EQ(s.file, "");
    EXPECT_EQ(s.logLevel, 7);
}

// The settings are read before the log opens; what was refused is its
// first news, naming the file that was read.
TEST(ApertureSettings, RefusalsReachTheDayLog) {
    {
        OtherConfig config("[default]\nLogLevel=15 ;all\nlogPath=" + aptest::TempDir() + "/log\n");
        aperture::SdkLogClose();
        aperture::SdkLogOpen();
    }
    aperture::SdkLogClose();
    aperture::SdkLogOpen();
    bool found = false;
    for (const std::string& line : aptest::TodaysLogLines()) {
        if (line.find(OtherConfig::Path() +
                      " [default] LogLevel=15 ;all is not a whole number: the default is kept") !=
            std::string::npos)
            found = true;
    }
    EXPECT_TRUE(found);
}

}  // namespace
