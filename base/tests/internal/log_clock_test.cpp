// Logger behaviour that depends on the local time, driven by a set clock.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "../test_files.h"
#include "bedrock/vq_log.h"
#include "log_clock.h"

namespace {

// The reading SetClock copies out; each test sets it before the call it should date.
VqLocalTime g_now;

void SetClock(VqLocalTime* now) { *now = g_now; }

class DayLogClock : public ::testing::Test {
protected:
    // Every logger in the test reads g_now until TearDown restores the system's local time for
    // later tests.
    void SetUp() override { vqLogSetClock(&SetClock); }
    void TearDown() override { vqLogSetClock(nullptr); }
    TempDir m_tmp;
};

TEST_F(DayLogClock, HeaderAndFileNameFromOneReading) {
    g_now = {2024, 3, 5, 14, 3, 7, 45};
    vqLogHandle h = vqLogInit(m_tmp.path().c_str(), "aperture", VQLOG_FUNC, 0);
    ASSERT_EQ(vqLogWrite(h, VQLOG_FUNC, "d:\\src\\Camera", 42, "enter\n"), VQLOG_OK);
    vqLogUnInit(h);

    EXPECT_EQ(FolderEntries(m_tmp.path()), std::set<std::string>{"aperture_2024-03-05.log"});
    EXPECT_EQ(ReadWholeFile(m_tmp / "aperture_2024-03-05.log"),
              "[F] [14:03:07:045] [Camera 0042][" + std::to_string(gettid()) + "]: enter\n");
}

TEST_F(DayLogClock, FirstWriteAfterMidnightStartsNewDayFile) {
    vqLogHandle h = vqLogInit(m_tmp.path().c_str(), "aperture", 31, 0);
    const VqLocalTime moments[] = {
        {2024, 2, 29, 23, 59, 59, 999},
        {2024, 3, 1, 0, 0, 0, 0},
        {2024, 12, 31, 23, 59, 59, 999},
        {2025, 1, 1, 0, 0, 0, 1},
    };
    // The moments cross a leap day, a month end and a year end, so each write must open a file
    // named by its own date.
    for (const VqLocalTime& t : moments) {
        g_now = t;
        ASSERT_EQ(vqLogWrite(h, VQLOG_KEY, "Src", 1, "day %d\n", t.day), VQLOG_OK);
    }
    vqLogUnInit(h);

    EXPECT_EQ(FolderEntries(m_tmp.path()),
              (std::set<std::string>{"aperture_2024-02-29.log", "aperture_2024-03-01.log",
                                     "aperture_2024-12-31.log", "aperture_2025-01-01.log"}));
    // Each file holds the entry written at its own moment, so the file's date comes from the same
    // reading as the header's time.
    const std::string first = ReadWholeFile(m_tmp / "aperture_2024-02-29.log");
    EXPECT_NE(first.find("[K] [23:59:59:999] [Src 0001]["), std::string::npos) << first;
    EXPECT_NE(first.find("]: day 29\n"), std::string::npos) << first;
    const std::string second = ReadWholeFile(m_tmp / "aperture_2024-03-01.log");
    EXPECT_NE(second.find("[K] [00:00:00:000] [Src 0001]["), std::string::npos) << second;
}

}  // namespace
