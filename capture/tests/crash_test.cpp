// A fatal signal leaves a crash report beside the library's day files.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>

#include "support/test_env.h"

namespace {

int CrashReports(const std::string& folder) {
    int n = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec))
        if (e.path().filename().string().rfind("crash_aperture_", 0) == 0) ++n;
    return n;
}

TEST(ApertureCrashDeathTest, FatalSignalWritesAReport) {
    // The child is a plain fork, so it shares this program's log folder.
    GTEST_FLAG_SET(death_test_style, "fast");
    const std::string folder = aptest::TempDir() + "/log";
    int before = CrashReports(folder);
    EXPECT_EXIT(raise(SIGSEGV), ::testing::KilledBySignal(SIGSEGV), "");
    EXPECT_EQ(CrashReports(folder), before + 1);
}

}  // namespace
