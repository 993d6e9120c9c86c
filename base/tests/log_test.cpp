/*
 * Tests the day-file logger. vqLogInit gives a handle for a folder, a log name, a level mask and a
 * number of days to keep. vqLogWrite filters a line by level, adds a header and appends it to a
 * file named after the log and the local date; vqLogDeleteOldFiles removes expired files, and
 * vqLogUnInit closes the handle. Each test works in its own temporary folder and reads back what
 * reached the disk. Further tests cover escaping of outside text, path limits, cutting of long
 * lines, echo to stderr, concurrent writers and deletion across time zones.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bedrock/vq_log.h"
#include "bedrock/vq_log_safe.h"
#include "test_files.h"

namespace {

// Builds name_YYYY-MM-DD.log from today's local date; tm_year counts from 1900 and tm_mon from 0,
// hence the corrections.
std::string LocalDayFileName(const std::string& name) {
    time_t now = time(nullptr);
    struct tm t {};
    localtime_r(&now, &t);
    char buf[300];
    snprintf(buf, sizeof buf, "%s_%04d-%02d-%02d.log", name.c_str(), t.tm_year + 1900, t.tm_mon + 1,
             t.tm_mday);
    return buf;
}

// The one day file a logger wrote into folder ("" when there is none or
// several, which a single write never makes).
std::string OnlyDayFile(const std::string& folder) {
    auto names = FolderEntries(folder);
    return names.size() == 1 ? folder + "/" + *names.begin() : std::string();
}

// Closes the handle when the scope ends, even when an ASSERT returns early. vqLogUnInit accepts
// null, so a failed init needs no special case. Copying is deleted so one handle is never closed
// twice.
class LoggerGuard {
public:
    explicit LoggerGuard(vqLogHandle h) : m_h(h) {}
    ~LoggerGuard() { vqLogUnInit(m_h); }
    LoggerGuard(const LoggerGuard&) = delete;
    LoggerGuard& operator=(const LoggerGuard&) = delete;
    vqLogHandle get() const { return m_h; }

private:
    vqLogHandle m_h;
};

// One row of the filter table: the level written, the mask given to vqLogInit and the result
// vqLogWrite must return.
struct FilterCase {
    int level;
    int mask;
    int result;
    const char* letter;  // header letter of the written line; "" raw; null nothing written
};

// The rows fix the order of checks. KEY and RAW are written even with mask 0. A level that shares
// no bit with the mask returns VQLOG_OK and writes nothing, even an invalid one such as 3 with
// mask 0. An invalid level that overlaps the mask, such as 3 with mask 7 or 24 with mask 8, gives
// VQLOG_ERR_LEVEL.
const FilterCase kFilterCases[] = {
    {VQLOG_KEY, 0, VQLOG_OK, "K"},
    {VQLOG_RAW, 0, VQLOG_OK, ""},
    {VQLOG_ERROR, 1, VQLOG_OK, "E"},
    {VQLOG_INFO, 2, VQLOG_OK, "I"},
    {VQLOG_FUNC, 4, VQLOG_OK, "F"},
    {VQLOG_WARN, 8, VQLOG_OK, "W"},
    {VQLOG_DEBUG, 16, VQLOG_OK, "D"},
    {VQLOG_FUNC, 7, VQLOG_OK, "F"},
    {VQLOG_ERROR, 0, VQLOG_OK, nullptr},
    {VQLOG_DEBUG, 7, VQLOG_OK, nullptr},
    {VQLOG_WARN, 7, VQLOG_OK, nullptr},
    {32, 7, VQLOG_OK, nullptr},
    {3, 7, VQLOG_ERR_LEVEL, nullptr},
    {3, 0, VQLOG_OK, nullptr},
    {24, 8, VQLOG_ERR_LEVEL, nullptr},
    {64, -1, VQLOG_ERR_LEVEL, nullptr},
    {-1, 1, VQLOG_ERR_LEVEL, nullptr},
};

// Outside text in a log line: no line end, control character or byte that
// breaks UTF-8 gets through as it is; readable UTF-8 stays readable.
TEST(DayLogSafeText, EscapesWhatCouldForgeOrBreakALine) {
    // cap is the most input bytes shown, and shown is the exact escaped result expected.
    const struct {
        const char* name;
        std::string text;
        size_t cap;
        std::string shown;
    } cases[] = {
        {"plain", "plain text", 64, "plain text"},
        {"line ends", "a\n[K] [00:00:00:000] forged\r\n", 64, "a\\n[K] [00:00:00:000] forged\\r\\n"},
        {"controls", std::string("nul\0esc\x1b[2J\x7f", 12), 64, "nul\\x00esc\\x1b[2J\\x7f"},
        {"backslash", "back\\slash", 64, "back\\\\slash"},
        {"utf-8 kept", "\xE9\x80\x9A\xE8\xBF\x87 ok", 64, "\xE9\x80\x9A\xE8\xBF\x87 ok"},
        {"four-byte kept", "\xF0\x9F\x98\x80", 64, "\xF0\x9F\x98\x80"},
        {"C1 next line", "a\xC2\x85" "b", 64, "a\\xc2\\x85b"},
        {"line separator", "a\xE2\x80\xA8" "b", 64, "a\\xe2\\x80\\xa8b"},
        {"right-to-left override", "\xE2\x80\xAE" "gpj.exe", 64, "\\xe2\\x80\\xaegpj.exe"},
        {"overlong slash", "\xC0\xAF", 64, "\\xc0\\xaf"},
        {"surrogate", "\xED\xA0\x80", 64, "\\xed\\xa0\\x80"},
        {"lone continuation and bad bytes", "\x80\xFF\xFE", 64, "\\x80\\xff\\xfe"},
        {"cut inside a character", "ab\xE9\x80\x9A", 4, "ab\\xe9\\x80...(5 bytes)"},
        {"cut", std::string(10, 'a'), 4, "aaaa...(10 bytes)"},
    };
    // The cut rows show that the suffix reports the full input length, and that a character split
    // by cap is escaped byte by byte: with cap 4, ab plus two bytes of a three-byte character come
    // out as ab, two escapes, then ...(5 bytes).
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(vqLogSafeText(c.text.data(), c.text.size(), c.cap), c.shown);
    }
    // A null pointer gives empty text whatever length is claimed.
    EXPECT_EQ(vqLogSafeText(nullptr, 5, 64), "");
}

TEST(DayLog, LevelFilter) {
    for (const FilterCase& c : kFilterCases) {
        SCOPED_TRACE("level " + std::to_string(c.level) + " mask " + std::to_string(c.mask));
        // A fresh folder per case, so a filtered line can be checked by the folder staying empty:
        // the day file is not even created.
        TempDir tmp;
        LoggerGuard log(vqLogInit(tmp.path().c_str(), "unit", c.mask, 0));
        ASSERT_NE(log.get(), nullptr);
        EXPECT_EQ(vqLogWrite(log.get(), c.level, "Src", 7, "msg %d\n", 42), c.result);
        if (c.letter == nullptr) {
            EXPECT_TRUE(FolderEntries(tmp.path()).empty());
            continue;
        }
        std::string file = OnlyDayFile(tmp.path());
        ASSERT_FALSE(file.empty());
        std::string text = ReadWholeFile(file);
        // An empty letter marks a raw line, written as the formatted text alone with no header.
        if (*c.letter == 0) {
            EXPECT_EQ(text, "msg 42\n");
        } else {
            // Header: the level letter, local time with milliseconds, the source name, the line
            // number padded to four digits, and then the thread id.
            const std::regex line(std::string(R"(\[)") + c.letter +
                                  R"(\] \[\d\d:\d\d:\d\d:\d{3}\] \[Src 0007\]\[\d+\]: msg 42\n)");
            EXPECT_TRUE(std::regex_match(text, line)) << text;
        }
    }
}

TEST(DayLog, HeaderFormatAndDayFileName) {
    TempDir tmp;
    LoggerGuard log(vqLogInit(tmp.path().c_str(), "aperture", VQLOG_FUNC, 0));
    // The name is taken before and after the write, so the check also passes when the write falls
    // across midnight.
    std::string before = LocalDayFileName("aperture");
    ASSERT_EQ(vqLogWrite(log.get(), VQLOG_FUNC, "Camera", 42, "exit, ret = %d\n", -3), VQLOG_OK);
    std::string after = LocalDayFileName("aperture");

    auto names = FolderEntries(tmp.path());
    ASSERT_EQ(names.size(), 1u);
    const std::string& name = *names.begin();
    EXPECT_TRUE(name == before || name == after) << name;

    std::string text = ReadWholeFile(tmp / name);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(text, m,
                                 std::regex(R"(\[F\] \[(\d\d):(\d\d):(\d\d):(\d\d\d)\] )"
                                            R"(\[Camera 0042\]\[(\d+)\]: exit, ret = -3\n)")))
        << text;
    EXPECT_LT(std::stoi(m[1]), 24);
    EXPECT_LT(std::stoi(m[2]), 60);
    // 60 is allowed in the seconds field for a leap second.
    EXPECT_LT(std::stoi(m[3]), 61);
    // The bracketed number after the source is the kernel thread id of the writer.
    EXPECT_EQ(std::stoul(m[5]), static_cast<unsigned long>(gettid()));
}

TEST(DayLog, SourceNameIsTextAfterLastBackslash) {
    struct Case {
        const char* src;
        const char* shown;
    };
    const Case cases[] = {
        {"d:\\src\\Camera", "Camera"},
        {"src/Camera", "src/Camera"},
        {"a\\b/c.cpp", "b/c.cpp"},
        {"trailing\\", ""},
        {"", ""},
        {nullptr, ""},
    };
    // Only text after the last backslash is shown: forward slashes stay, a trailing backslash
    // leaves nothing, and an empty or null source shows as empty. Mask 31 enables every bit from 1
    // to 16.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.src ? c.src : "(null)");
        TempDir tmp;
        LoggerGuard log(vqLogInit(tmp.path().c_str(), "unit", 31, 0));
        ASSERT_EQ(vqLogWrite(log.get(), VQLOG_INFO, c.src, 1234, "x\n"), VQLOG_OK);
        std::string text = ReadWholeFile(OnlyDayFile(tmp.path()));
        EXPECT_NE(text.find(std::string("] [") + c.shown + " 1234]["), std::string::npos) << text;
    }
}

TEST(DayLog, NullArgumentsAreRefusedWithoutCrashing) {
    // A null handle gives VQLOG_ERR_HANDLE; uninit and deletion with null must simply return.
    EXPECT_EQ(vqLogWrite(nullptr, VQLOG_KEY, "Src", 1, "x\n"), VQLOG_ERR_HANDLE);
    vqLogUnInit(nullptr);
    vqLogDeleteOldFiles(nullptr);
    TempDir tmp;
    EXPECT_EQ(vqLogInit(nullptr, "unit", 1, 1), nullptr);
    EXPECT_EQ(vqLogInit(tmp.path().c_str(), nullptr, 1, 1), nullptr);
}

TEST(DayLog, CreatesMissingFoldersFromBackslashPath) {
    TempDir tmp;
    // Backslashes in the folder act as separators, and init itself creates the missing folders
    // before any write.
    std::string dir = tmp.path() + "\\logs\\day";
    LoggerGuard log(vqLogInit(dir.c_str(), "unit", 1, 0));
    EXPECT_TRUE(std::filesystem::is_directory(tmp / "logs/day"));
    ASSERT_EQ(vqLogWrite(log.get(), VQLOG_ERROR, "Src", 1, "first\n"), VQLOG_OK);
    ASSERT_EQ(vqLogWrite(log.get(), VQLOG_ERROR, "Src", 2, "second\n"), VQLOG_OK);
    std::string text = ReadWholeFile(OnlyDayFile(tmp / "logs/day"));
    // The second write appends: its header directly follows the first line.
    EXPECT_NE(text.find("first\n[E] "), std::string::npos) << text;
    EXPECT_NE(text.find("second\n"), std::string::npos) << text;
}

TEST(DayLog, UnopenableDayFileFailsThatLineOnly) {
    TempDir tmp;
    std::string dir = tmp / "blocked";
    // A plain file stands where the folder should be, so the day file cannot be opened, yet init
    // still returns a handle.
    WriteWholeFile(dir, "a file where the folder should be");
    LoggerGuard log(vqLogInit(dir.c_str(), "unit", 1, 0));
    ASSERT_NE(log.get(), nullptr);
    EXPECT_EQ(vqLogWrite(log.get(), VQLOG_KEY, "Src", 1, "lost\n"), VQLOG_ERR_OPEN);

    ASSERT_EQ(::unlink(dir.c_str()), 0);
    ASSERT_EQ(::mkdir(dir.c_str(), 0777), 0);
    // The failure is not remembered: once the folder exists the next write opens the file and
    // succeeds, and the lost line never appears.
    EXPECT_EQ(vqLogWrite(log.get(), VQLOG_KEY, "Src", 2, "kept\n"), VQLOG_OK);
    std::string text = ReadWholeFile(OnlyDayFile(dir));
    EXPECT_EQ(text.find("lost"), std::string::npos);
    EXPECT_NE(text.find("kept\n"), std::string::npos);
}

TEST(DayLog, OverlongLineIsCutAndStillEndsTheLine) {
    TempDir tmp;
    LoggerGuard log(vqLogInit(tmp.path().c_str(), "unit", 31, 0));
    const std::string big(10000, 'x');
    // A line too long is cut but still ends with its line feed, so the following line starts at
    // its own header; raw lines are cut the same way.
    ASSERT_EQ(vqLogWrite(log.get(), VQLOG_INFO, "Src", 1, "%s\n", big.c_str()), VQLOG_OK);
    ASSERT_EQ(vqLogWrite(log.get(), VQLOG_RAW, "Src", 1, "%s\n", big.c_str()), VQLOG_OK);
    ASSERT_EQ(vqLogWrite(log.get(), VQLOG_INFO, "Src", 2, "after\n"), VQLOG_OK);

    std::istringstream lines(ReadWholeFile(OnlyDayFile(tmp.path())));
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(line.size(), 4094u);  // 4095 bytes with the line feed
    EXPECT_EQ(line.rfind("[I] [", 0), 0u);
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(line, std::string(4094, 'x'));
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(line.rfind("[I] [", 0), 0u);
    EXPECT_NE(line.find("]: after"), std::string::npos);
}

TEST(DayLog, LineThatJustFitsIsKeptWhole) {
    TempDir tmp;
    LoggerGuard log(vqLogInit(tmp.path().c_str(), "unit", 31, 0));
    const std::string msg = std::string(4094, 'r') + "\n";
    // 4094 bytes plus the line feed is the longest line kept whole.
    ASSERT_EQ(vqLogWrite(log.get(), VQLOG_RAW, "Src", 1, "%s", msg.c_str()), VQLOG_OK);
    EXPECT_EQ(ReadWholeFile(OnlyDayFile(tmp.path())), msg);
}

TEST(DayLog, OverlongPathsWriteNothingElsewhere) {
    TempDir tmp;
    struct Case {
        std::string dir;
        std::string name;
    };
    const Case cases[] = {
        {tmp.path() + "/" + std::string(600, 'd'), "unit"},  // folder beyond 511
        {tmp.path(), std::string(300, 'n')},                 // name beyond 255
        {tmp.path() + "/" + std::string(200, 'd'), std::string(60, 'n')},  // day-file path
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.dir.size()) + " / " + std::to_string(c.name.size()));
        // Init accepts each of these paths and returns a handle; the write then fails with
        // VQLOG_ERR_OPEN and deletion finds nothing.
        LoggerGuard log(vqLogInit(c.dir.c_str(), c.name.c_str(), 31, 1));
        ASSERT_NE(log.get(), nullptr);
        EXPECT_EQ(vqLogWrite(log.get(), VQLOG_KEY, "Src", 1, "x\n"), VQLOG_ERR_OPEN);
        vqLogDeleteOldFiles(log.get());
    }
    // Only the one folder that fits may exist, and it holds no file.
    auto names = FolderEntries(tmp.path());
    // The 200-character folder fits and is created, but the day-file path inside it is too long,
    // so it stays empty; the other folders must not exist.
    for (const auto& n : names) {
        EXPECT_EQ(n, std::string(200, 'd'));
        EXPECT_TRUE(FolderEntries(tmp / n).empty());
    }
}

TEST(DayLog, EchoesEveryLineToStderrWhenAsked) {
    TempDir tmp;
    // VQ_DEBUG_OUTPUT is read at init: echo and blocked are created while it is set, quiet after
    // it is removed.
    ASSERT_EQ(setenv("VQ_DEBUG_OUTPUT", "1", 1), 0);
    LoggerGuard echo(vqLogInit(tmp.path().c_str(), "unit", 1, 0));
    LoggerGuard blocked(vqLogInit((tmp.path() + "/" + std::string(600, 'd')).c_str(), "u", 1, 0));
    ASSERT_EQ(unsetenv("VQ_DEBUG_OUTPUT"), 0);
    LoggerGuard quiet(vqLogInit(tmp.path().c_str(), "unit", 1, 0));

    testing::internal::CaptureStderr();
    vqLogWrite(echo.get(), VQLOG_RAW, "Src", 1, "echoed\n");
    vqLogWrite(blocked.get(), VQLOG_RAW, "Src", 1, "echoed though not written\n");
    vqLogWrite(quiet.get(), VQLOG_RAW, "Src", 1, "silent\n");
    vqLogWrite(echo.get(), VQLOG_DEBUG, "Src", 1, "filtered\n");
    // The line is echoed even when its file cannot be opened; a line the mask filters out is not
    // echoed.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "echoed\nechoed though not written\n");
}

// Two loggers on the same folder and name, several threads each: every line
// must arrive whole, and each thread's lines in order.
TEST(DayLog, ConcurrentWritersNeverSplitLines) {
    TempDir tmp;
    LoggerGuard a(vqLogInit(tmp.path().c_str(), "shared", 31, 0));
    LoggerGuard b(vqLogInit(tmp.path().c_str(), "shared", 31, 0));
    constexpr int kThreads = 8;
    constexpr int kLines = 150;
    // Each line is about 910 bytes: T, the thread, the index, 900 dots and end.
    const std::string pad(900, '.');
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Odd threads write through a and even ones through b, four on each handle.
            vqLogHandle h = (t % 2) ? a.get() : b.get();
            for (int i = 0; i < kLines; ++i)
                vqLogWrite(h, VQLOG_RAW, "Src", 1, "T%d %d %s end\n", t, i, pad.c_str());
        });
    }
    for (auto& th : threads) th.join();

    std::istringstream lines(ReadWholeFile(OnlyDayFile(tmp.path())));
    std::vector<int> next(kThreads, 0);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        int t = -1, i = -1;
        ASSERT_EQ(sscanf(line.c_str(), "T%d %d", &t, &i), 2) << line;
        ASSERT_TRUE(t >= 0 && t < kThreads);
        // Each thread's indices must arrive as 0, 1, 2 and so on, with no gap and no reordering.
        EXPECT_EQ(i, next[t]++);
        ASSERT_EQ(line, "T" + std::to_string(t) + " " + std::to_string(i) + " " + pad + " end");
        ++count;
    }
    // 8 threads times 150 lines gives 1200 lines.
    EXPECT_EQ(count, kThreads * kLines);
}

// Old-file clean-up on real files with set modification times.
class DayLogDeletion : public ::testing::Test {
protected:
    void MakeFile(const std::string& name, double ageDays) {
        WriteWholeFile(m_tmp / name, "x");
        SetAge(name, ageDays);
    }
    void MakeFolder(const std::string& name, double ageDays) {
        ASSERT_EQ(::mkdir((m_tmp / name).c_str(), 0777), 0);
        SetAge(name, ageDays);
    }
    // Sets access and modification time to now minus ageDays*86400 seconds, keeping fractions: 5 -
    // 2/24 days is 424800 seconds. A negative age sets time zero.
    void SetAge(const std::string& name, double ageDays) {
        struct timeval now {};
        gettimeofday(&now, nullptr);
        struct timeval tv[2];
        tv[0].tv_sec = tv[1].tv_sec =
            ageDays < 0 ? 0 : now.tv_sec - static_cast<time_t>(ageDays * 86400);
        tv[0].tv_usec = tv[1].tv_usec = 0;
        ASSERT_EQ(::utimes((m_tmp / name).c_str(), tv), 0) << name;
    }
    // Runs one whole logger life with the given keepDays and returns what is left in the test
    // folder.
    std::set<std::string> DeleteWith(const std::string& dir, const char* logName, int keepDays) {
        vqLogHandle h = vqLogInit(dir.c_str(), logName, 31, keepDays);
        vqLogDeleteOldFiles(h);
        vqLogUnInit(h);
        return FolderEntries(m_tmp.path());
    }
    // Ten-day-old files that each differ from an expired day file in one way: extension,
    // separator, no extension, prefix, upper-case prefix, time zero, or being a folder. One real
    // day file is only four days old.
    void MakeStandardSet() {
        MakeFile("aperture_2024-03-01.log", 10);
        MakeFile("aperture_2024-03-08.log", 4);
        MakeFile("aperture_x.LOG", 10);
        MakeFile("aperture_x.log1", 10);
        MakeFile("aperture_notes.txt", 10);
        MakeFile("aperture.log.bak", 10);
        MakeFile("aperture_noext", 10);
        MakeFile("camera_2024-03-01.log", 10);
        MakeFile("APERTURE_2024-03-01.log", 10);
        MakeFile("aperture_epoch.log", -1);  // modification time zero
        MakeFolder("aperture_old.log", 10);
    }

    TempDir m_tmp;
};

TEST_F(DayLogDeletion, RemovesOnlyExpiredDayFilesOfThisLog) {
    // With keepDays 5 only the ten-day-old aperture_ files ending .log, .LOG or .log1 go; the
    // trailing slash on the folder is accepted.
    MakeStandardSet();
    std::set<std::string> expected = FolderEntries(m_tmp.path());
    for (const char* gone : {"aperture_2024-03-01.log", "aperture_x.LOG", "aperture_x.log1"})
        expected.erase(gone);
    EXPECT_EQ(DeleteWith(m_tmp.path() + "/", "aperture", 5), expected);
}

TEST_F(DayLogDeletion, NothingWhenKeepDaysIsNotPositive) {
    MakeStandardSet();
    const auto all = FolderEntries(m_tmp.path());
    // A keepDays of zero or less deletes nothing.
    EXPECT_EQ(DeleteWith(m_tmp.path(), "aperture", 0), all);
    EXPECT_EQ(DeleteWith(m_tmp.path(), "aperture", -3), all);
}

TEST_F(DayLogDeletion, EmptyLogNameMatchesEveryName) {
    MakeStandardSet();
    // An empty name also removes the camera_ and APERTURE_ files; what remains is kept for its
    // age, extension, zero time or being a folder.
    std::set<std::string> expected = {"aperture_2024-03-08.log", "aperture_notes.txt",
                                      "aperture.log.bak", "aperture_noext", "aperture_epoch.log",
                                      "aperture_old.log"};
    EXPECT_EQ(DeleteWith(m_tmp.path(), "", 5), expected);
}

// The cut-off is exactly keepDays before now on the same clock as the file
// times, whatever the local time zone (here fourteen hours ahead of UTC).
TEST_F(DayLogDeletion, CutOffIgnoresLocalTimeZone) {
    const char* oldTz = getenv("TZ");
    const std::string savedTz = oldTz ? oldTz : "";
    // UTC+14, restored before the check so a failing assertion cannot leave it set.
    setenv("TZ", "<+14>-14", 1);
    tzset();
    MakeFile("aperture_a.log", 5 - 2.0 / 24);  // two hours short of expiring
    MakeFile("aperture_b.log", 5 + 2.0 / 24);  // two hours past
    auto left = DeleteWith(m_tmp.path(), "aperture", 5);
    if (oldTz) setenv("TZ", savedTz.c_str(), 1); else unsetenv("TZ");
    tzset();
    // Only the file two hours short remains, so the cut-off is 5*86400 = 432000 seconds before
    // now.
    EXPECT_EQ(left, std::set<std::string>{"aperture_a.log"});
}

}  // namespace
