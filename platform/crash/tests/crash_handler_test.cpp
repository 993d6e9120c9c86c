// Crash reports written by forked children that really crash.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "vqcrash/crash_handler.h"

namespace fs = std::filesystem;
using namespace vqcrash;

namespace {

// Each test gets its own folder named after the process id and the test name, so reports from one
// test never count in another; TearDown removes it.
class CrashReportTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("vqcrash_" + std::to_string(getpid()) + "_" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Runs body in a child without core files; the signal that ended it (0
    // when it exited; its wait status is kept in status).
    int crashChild(const std::function<void()>& body) {
        // The body runs in a forked child so that a real crash ends only the child. A core limit
        // of 0 keeps core files from being written, and _exit(0) after a body that returns makes
        // crashChild answer 0 without running the child's exit handlers.
        pid_t pid = fork();
        if (pid == 0) {
            rlimit none{0, 0};
            setrlimit(RLIMIT_CORE, &none);
            body();
            _exit(0);
        }
        status = 0;
        waitpid(pid, &status, 0);
        // WTERMSIG is read only when the child was ended by a signal; a normal exit, such as
        // _exit(42) from a replacement handler, gives 0.
        return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }

    std::vector<fs::path> reports() {
        std::vector<fs::path> list;
        // Every entry of the folder counts as a report, so any stray file would break the count
        // checks.
        for (const auto& e : fs::directory_iterator(dir)) list.push_back(e.path());
        return list;
    }

    static std::string read(const fs::path& p) {
        std::ifstream in(p);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    fs::path dir;
    int status = 0;
};

// A page that faults on write, at an address the report must name.
char* guardPage() {
    // PROT_NONE makes any access fault inside this page, so the report's address can be checked
    // against page + 16. The caller checks for MAP_FAILED.
    void* p = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return static_cast<char*>(p);
}

}  // namespace

TEST(CrashReportName, FormatsFolderPrefixAndLocalTime) {
    EXPECT_EQ("/var/log/vq/crash_aperture_20240102_03_04_05_6.txt",
              crashReportName("/var/log/vq", "crash_aperture_", 2024, 1, 2, 3, 4, 5, 6));
    EXPECT_EQ("crash_x_19991231_23_59_59_999.txt", crashReportName("", "crash_x_", 1999, 12, 31, 23, 59, 59, 999));
}

TEST_F(CrashReportTest, SegfaultWritesReportWithAddressThenDiesBySignal) {
    char* page = guardPage();
    ASSERT_NE(MAP_FAILED, static_cast<void*>(page));
    // The time is read before the fork. The name's local time, turned back by mktime with tm_isdst
    // -1 so daylight saving is worked out, must lie within 60 seconds of it.
    const time_t before = time(nullptr);
    const int sig = crashChild([&] {
        if (!installCrashHandler(dir.string(), "crash_aperture_")) _exit(3);
        *reinterpret_cast<volatile char*>(page + 16) = 1;
    });
    EXPECT_EQ(SIGSEGV, sig);
    std::vector<fs::path> files = reports();
    ASSERT_EQ(1u, files.size());
    const std::string name = files[0].filename().string();
    ASSERT_EQ(0u, name.find("crash_aperture_"));
    ASSERT_EQ(".txt", files[0].extension().string());
    // The name carries the local time of the crash.
    struct tm t {};
    int ms = -1;
    // The pattern follows the handler's name layout, and all 7 fields must match. The milliseconds
    // carry no padding, hence the plain %d.
    ASSERT_EQ(7, sscanf(name.c_str(), "crash_aperture_%4d%2d%2d_%2d_%2d_%2d_%d.txt", &t.tm_year, &t.tm_mon,
                        &t.tm_mday, &t.tm_hour, &t.tm_min, &t.tm_sec, &ms))
        << name;
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    t.tm_isdst = -1;
    EXPECT_NEAR(static_cast<double>(before), static_cast<double>(mktime(&t)), 60.0) << name;
    EXPECT_LT(ms, 1000);

    const std::string text = read(files[0]);
    EXPECT_NE(std::string::npos, text.find("fatal signal 11 (SIGSEGV)")) << text;
    std::ostringstream addr;
    // std::hex writes lower-case digits with no leading zeros, as the handler's own hex writer
    // does.
    addr << "address 0x" << std::hex << reinterpret_cast<uintptr_t>(page + 16);
    EXPECT_NE(std::string::npos, text.find(addr.str())) << text;
    EXPECT_NE(std::string::npos, text.find("backtrace:\n")) << text;
    // "backtrace:\n" is 11 characters, so this needs at least two more bytes of frame text after
    // it.
    EXPECT_GT(text.size(), text.find("backtrace:\n") + 12) << "no frames written";
    munmap(page, 4096);
}

TEST_F(CrashReportTest, EveryFatalSignalIsReportedAndKeepsItsDefaultAction) {
    struct Case {
        int sig;
        const char* name;
    };
    // Each signal has its own prefix, so the four children leave four files that can be told
    // apart. SIGABRT goes through abort(); the others are raised, so the handler raises them again
    // after resetting to the default action.
    const Case cases[] = {{SIGABRT, "SIGABRT"}, {SIGFPE, "SIGFPE"}, {SIGILL, "SIGILL"}, {SIGBUS, "SIGBUS"}};
    for (const Case& c : cases) {
        const int sig = crashChild([&] {
            if (!installCrashHandler(dir.string(), std::string("crash_") + c.name + "_")) _exit(3);
            if (c.sig == SIGABRT)
                abort();
            else
                raise(c.sig);
        });
        EXPECT_EQ(c.sig, sig) << c.name;
    }
    std::vector<fs::path> files = reports();
    ASSERT_EQ(4u, files.size());
    for (const Case& c : cases) {
        bool found = false;
        for (const fs::path& f : files) {
            if (f.filename().string().find(std::string("crash_") + c.name + "_") != 0) continue;
            found = true;
            EXPECT_NE(std::string::npos, read(f).find(c.name)) << f;
        }
        EXPECT_TRUE(found) << c.name;
    }
}

TEST_F(CrashReportTest, LastInstallerWins) {
    // Installing again from the same copy changes where reports go.
    int sig = crashChild([&] {
        installCrashHandler(dir.string(), "crash_first_");
        installCrashHandler(dir.string(), "crash_second_");
        raise(SIGSEGV);
    });
    EXPECT_EQ(SIGSEGV, sig);
    std::vector<fs::path> files = reports();
    ASSERT_EQ(1u, files.size());
    EXPECT_EQ(0u, files[0].filename().string().find("crash_second_"));
    fs::remove(files[0]);

    // Another handler installed later takes the signal; installing ours
    // again takes it back.
    sig = crashChild([&] {
        installCrashHandler(dir.string(), "crash_ours_");
        // A handler set after ours takes SIGFPE; it exits with 42, so no report and no signal
        // death.
        signal(SIGFPE, [](int) { _exit(42); });
        raise(SIGFPE);
    });
    EXPECT_EQ(0, sig);
    EXPECT_TRUE(reports().empty());
    sig = crashChild([&] {
        installCrashHandler(dir.string(), "crash_ours_");
        signal(SIGFPE, [](int) { _exit(42); });
        // Installing again takes SIGFPE back from the later handler.
        installCrashHandler(dir.string(), "crash_ours_");
        raise(SIGFPE);
    });
    EXPECT_EQ(SIGFPE, sig);
    EXPECT_EQ(1u, reports().size());
}

TEST_F(CrashReportTest, UninstallRestoresThePreviousHandlerAndRefusesLongPaths) {
    const int sig = crashChild([&] {
        // The handler set before installation must be back after uninstalling, so SIGFPE ends the
        // child by exit 42 rather than by the signal.
        signal(SIGFPE, [](int) { _exit(42); });
        installCrashHandler(dir.string(), "crash_");
        uninstallCrashHandler();
        raise(SIGFPE);
    });
    EXPECT_EQ(0, sig);
    EXPECT_TRUE(reports().empty());
    // A 5000-character folder passes the 4000-byte limit, so installation fails before any handler
    // is set; this runs in the parent without side effects.
    EXPECT_FALSE(installCrashHandler(std::string(5000, 'a'), "crash_"));
}

TEST_F(CrashReportTest, MissingFolderWritesNothingButStillDies) {
    const int sig = crashChild([&] {
        // The report cannot be opened in a missing folder, yet the signal must still end the
        // child.
        installCrashHandler((dir / "no" / "such").string(), "crash_");
        raise(SIGSEGV);
    });
    EXPECT_EQ(SIGSEGV, sig);
    EXPECT_TRUE(reports().empty());
}

namespace {

int Recurse(int depth) {
    // The volatile 1 KiB frame cannot be optimised away, and adding frame[0] after the call keeps
    // it from becoming a loop, so each call grows the stack until it overflows.
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    if (depth > (1 << 30)) return 0;  // never: the stack ends long before
    return Recurse(depth + 1) + frame[0];
}

}  // namespace

// The overflow happens on the thread that installed, whose stack is used up, so the report can
// only be written on the alternate stack that installation gave it.
TEST_F(CrashReportTest, StackOverflowOfTheInstallingThreadIsReported) {
    const int sig = crashChild([&] {
        std::thread t([&] {
            if (!installCrashHandler(dir.string(), "crash_overflow_")) _exit(3);
            _exit(Recurse(0));
        });
        t.join();
    });
    EXPECT_EQ(SIGSEGV, sig);
    ASSERT_EQ(1u, reports().size());
    EXPECT_NE(std::string::npos, read(reports()[0]).find("SIGSEGV"));
}

// A thread that has an alternate signal stack of its own keeps it: whoever
// set it up frees it when the thread ends.
TEST_F(CrashReportTest, AThreadsOwnAlternateStackIsKept) {
    const int sig = crashChild([&] {
        std::thread t([&] {
            // When the thread has no alternate stack, the test gives it this one first, so there
            // is always an existing stack that installation must leave in place.
            static char own[64 * 1024];
            stack_t before{};
            if (sigaltstack(nullptr, &before) != 0) _exit(4);
            const bool lent = before.ss_flags & SS_DISABLE;
            if (lent) {
                before.ss_sp = own;
                before.ss_size = sizeof own;
                before.ss_flags = 0;
                if (sigaltstack(&before, nullptr) != 0) _exit(4);
            }
            if (!installCrashHandler(dir.string(), "crash_")) _exit(3);
            stack_t after{};
            // Exit code 5 means installation replaced the thread's stack; 4 means setting it up
            // failed; 3 means installation failed.
            if (sigaltstack(nullptr, &after) != 0 || after.ss_sp != before.ss_sp) _exit(5);
            if (lent) {
                stack_t off{};
                off.ss_flags = SS_DISABLE;
                // The test's own stack is switched off before the thread ends.
                sigaltstack(&off, nullptr);
            }
        });
        t.join();
        // The thread ended without harm.
        _exit(0);
    });
    EXPECT_EQ(0, sig);
    // Besides no signal, the child must exit with 0, so any of the codes 3, 4 or 5 shows as a
    // failure.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
}
