// Enumeration records, their ids, and the library-level functions.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <ctime>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "CamManager.h"
#include "aperture_log.h"
#include "support/test_env.h"

namespace {

struct IdCase {
    const char* displayName;
    const char* vid;
    const char* pid;
};

TEST(ApertureIds, VidPidFromDisplayName) {
    const IdCase cases[] = {
        {"@device:pnp:\\\\?\\usb#vid_046d&pid_0825&mi_00#6&1f", "046d", "0825"},
        {"@device:pnp:\\\\?\\pci#ven_1234&dev_5678#3&11", "1234", "5678"},
        {"@device:cam:/dev/video0#vid_32a8&pid_338b", "32a8", "338b"},
        {"@device:cam:/dev/video2", "0000", "0000"},
        {"@device:cam:ven_abcd&pid_0001", "abcd", "0001"},  // ven_ when vid_ is absent
        {"@device:cam:vid_12", "0000", "0000"},             // fewer than four characters
        {"@device:cam:vid_1234&ven_9999", "1234", "0000"},  // vid_ comes first
        {"", "0000", "0000"},
    };
    for (const IdCase& c : cases) {
        char vid[10], pid[10];
        std::memset(vid, 'x', sizeof vid);
        std::memset(pid, 'x', sizeof pid);
        aperture::ParseDeviceIds(c.displayName, vid, pid);
        EXPECT_STREQ(vid, c.vid) << c.displayName;
        EXPECT_STREQ(pid, c.pid) << c.displayName;
    }
}

TEST(ApertureIds, FixedFieldsAreCutAndTerminated) {
    char field[10];
    std::memset(field, 'x', sizeof field);
    aperture::CopyField(field, sizeof field, "0123456789abcdef");
    EXPECT_STREQ(field, "012345678");
    aperture::CopyField(field, sizeof field, nullptr);
    EXPECT_STREQ(field, "");
}

TEST(ApertureManager, ListsTheConfiguredVirtualCameras) {
    int count = 0;
    ASSERT_EQ(Aperture_GetCamCount(&count), APERTURE_OK);
    ASSERT_GE(count, 3);
    ApertureCamInfo info;
    ASSERT_EQ(Aperture_GetCamInfo(0, &info), APERTURE_OK);
    EXPECT_EQ(info.index, 0);
    EXPECT_STREQ(info.friendlyName, aptest::kPatternCamera);
    EXPECT_STREQ(info.vid, "046d");  // configured in upper case, listed in lower case
    EXPECT_STREQ(info.pid, "0825");
    std::string display = info.displayName;
    EXPECT_EQ(display.rfind("@device:cam:", 0), 0u) << display;
    for (char c : display) EXPECT_EQ(c, std::tolower(static_cast<unsigned char>(c))) << display;

    ApertureCamInfo reg;
    ASSERT_TRUE(aptest::FindCamera(aptest::kRegisterCamera, &reg));
    EXPECT_STREQ(reg.vid, "32a8");
    EXPECT_STREQ(reg.pid, "338b");
    EXPECT_STRNE(reg.displayName, info.displayName);
}

// Names come in the system's code page: a character without a GBK form is
// a '?', and the camera is listed and opens all the same.
TEST(ApertureManager, NamesWithoutAGbkFormAreKept) {
    const char* names[] = {"C\xA8\xA2mara ? ?", "?"};
    for (const char* name : names) {
        ApertureCamInfo info;
        ASSERT_TRUE(aptest::FindCamera(name, &info)) << name;
        ApertureCamHandle cam = nullptr;
        EXPECT_EQ(Aperture_Open(&info, 0, &cam), APERTURE_OK);
        EXPECT_EQ(Aperture_Close(cam), APERTURE_OK);
    }
}

TEST(ApertureManager, CamInfoIndexBounds) {
    int count = 0;
    ASSERT_EQ(Aperture_GetCamCount(&count), APERTURE_OK);
    ApertureCamInfo info;
    EXPECT_EQ(Aperture_GetCamInfo(count, &info), APERTURE_ERR_PARAM);
    EXPECT_EQ(Aperture_GetCamInfo(count + 5, &info), APERTURE_ERR_PARAM);
    EXPECT_EQ(Aperture_GetCamInfo(-1, &info), APERTURE_ERR_HANDLE);
    EXPECT_EQ(Aperture_GetCamInfo(0, nullptr), APERTURE_ERR_PARAM);
    EXPECT_EQ(Aperture_GetCamCount(nullptr), APERTURE_ERR_PARAM);
    for (int i = 0; i < count; ++i) {
        ASSERT_EQ(Aperture_GetCamInfo(i, &info), APERTURE_OK);
        EXPECT_EQ(info.index, i);
    }
}

TEST(ApertureManager, OpenRefusesUnknownAndShortNames) {
    ApertureCamInfo info;
    std::memset(&info, 0, sizeof info);
    ApertureCamHandle cam = nullptr;
    std::strcpy(info.displayName, "@device:cam");  // shorter than the prefix
    EXPECT_EQ(Aperture_Open(&info, 0, &cam), APERTURE_ERR_DEVICE);
    std::strcpy(info.displayName, "@device:cam:/nonexistent/video9#vid_0000&pid_0000");
    EXPECT_EQ(Aperture_Open(&info, 0, &cam), APERTURE_ERR_DEVICE);
    EXPECT_EQ(cam, nullptr);
    // An unterminated record is read no further than its field.
    std::memset(info.displayName, 'a', sizeof info.displayName);
    EXPECT_EQ(Aperture_Open(&info, 0, &cam), APERTURE_ERR_DEVICE);
    EXPECT_EQ(Aperture_Open(nullptr, 0, &cam), APERTURE_ERR_PARAM);
    EXPECT_EQ(Aperture_Open(&info, 0, nullptr), APERTURE_ERR_PARAM);
}

// The device path is the display name from its 13th character on, whatever
// the first twelve say.
TEST(ApertureManager, OpenTakesThePathBehindAnyPrefix) {
    ApertureCamInfo listed;
    ASSERT_TRUE(aptest::FindCamera(aptest::kPatternCamera, &listed));
    const std::string path = std::string(listed.displayName).substr(12);
    const struct {
        std::string displayName;
        int expected;
    } cases[] = {
        {listed.displayName, APERTURE_OK},
        {"@device:pnp:" + path, APERTURE_OK},
        {"############" + path, APERTURE_OK},
        {"@device:cam:x" + path, APERTURE_ERR_DEVICE},
        {"@device:cam" + path, APERTURE_ERR_DEVICE},  // one character short: another path
    };
    for (const auto& c : cases) {
        ApertureCamInfo info = listed;
        aperture::CopyField(info.displayName, sizeof info.displayName, c.displayName.c_str());
        ApertureCamHandle cam = nullptr;
        EXPECT_EQ(Aperture_Open(&info, 0, &cam), c.expected) << c.displayName;
        if (cam) {
            EXPECT_EQ(Aperture_Close(cam), APERTURE_OK);
        }
    }
}

TEST(ApertureManager, CloseTwiceGivesHandleError) {
    ApertureCamHandle cam = aptest::OpenCamera(aptest::kPatternCamera);
    ASSERT_NE(cam, nullptr);
    EXPECT_EQ(Aperture_Close(cam), APERTURE_OK);
    EXPECT_EQ(Aperture_Close(cam), APERTURE_ERR_HANDLE);
    EXPECT_EQ(Aperture_StartVideo(cam, 0), APERTURE_ERR_HANDLE);
}

// Two threads closing one handle at once: one closes it, the other is told
// the handle is unknown. (The threads meet in a narrow window, so a fault
// shows in some runs only, as a hang or a double free.)
TEST(ApertureManager, ConcurrentCloseOfOneHandle) {
    for (int round = 0; round < 100; ++round) {
        ApertureCamHandle cam = aptest::OpenCamera(aptest::kPatternCamera);
        ASSERT_NE(cam, nullptr);
        std::atomic<int> ready{0};
        int results[2] = {-1, -1};
        auto closer = [&](int i) {
            ++ready;
            while (ready.load() < 2) {
            }
            results[i] = Aperture_Close(cam);
        };
        std::thread a(closer, 0), b(closer, 1);
        a.join();
        b.join();
        EXPECT_EQ(std::min(results[0], results[1]), APERTURE_OK) << "round " << round;
        EXPECT_EQ(std::max(results[0], results[1]), APERTURE_ERR_HANDLE) << "round " << round;
    }
}

TEST(ApertureManager, InitPairsKeepTheLogOpen) {
    ASSERT_TRUE(aperture::SdkLogIsOpen());
    ASSERT_EQ(Aperture_Init(), APERTURE_OK);
    Aperture_UnInit();
    EXPECT_TRUE(aperture::SdkLogIsOpen());  // the test program's own Init still holds it
    EXPECT_EQ(aperture::SdkLogPath(), aptest::TempDir() + "/log");
}

TEST(ApertureManager, VersionText) {
    std::string v = Aperture_GetVersion();
    EXPECT_TRUE(std::regex_match(v, std::regex(R"(\d+\.\d+\.\d+\.\d+_[A-Z][a-z]{2} [ 0-9]\d \d{4}_\d\d:\d\d:\d\d)")))
        << v;
    EXPECT_EQ(Aperture_GetVersion(), Aperture_GetVersion());  // one static buffer
}

TEST(ApertureManager, NoDialogsOnLinux) {
    ApertureCamHandle cam = aptest::OpenCamera(aptest::kPatternCamera);
    ASSERT_NE(cam, nullptr);
    EXPECT_EQ(Aperture_ShowFormatDlg(cam, 0), APERTURE_ERR_DIALOG);
    EXPECT_EQ(Aperture_ShowPropertypage(cam, 0x1234), APERTURE_ERR_DIALOG);
    EXPECT_EQ(Aperture_Close(cam), APERTURE_OK);
}

}  // namespace

// A long message is written whole up to the logger's own limit, and a line
// cut there still ends, so the next entry starts a line of its own.
TEST(ApertureLog, LongMessagesKeepTheirLineEnds) {
    const std::string medium(3000, 'm'), huge(9000, 'h');
    AP_LOG(VQLOG_ERROR, "%s\n", medium.c_str());
    AP_LOG(VQLOG_ERROR, "after medium\n");
    AP_LOG(VQLOG_ERROR, "%s\n", huge.c_str());
    AP_LOG(VQLOG_ERROR, "after huge\n");
    const std::vector<std::string> lines = aptest::TodaysLogLines();
    auto find = [&](const std::string& needle) {
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].find(needle) != std::string::npos) return static_cast<int>(i);
        return -1;
    };
    const int m = find(medium), h = find(std::string(3500, 'h'));
    ASSERT_GE(m, 0) << "the 3000-byte message was cut";
    ASSERT_GE(h, 0);
    // Each following entry is a line of its own, header first.
    EXPECT_EQ(find("after medium"), m + 1);
    EXPECT_EQ(find("after huge"), h + 1);
    EXPECT_EQ(lines[static_cast<size_t>(h + 1)].rfind("[E] ", 0), 0u);
    EXPECT_LT(lines[static_cast<size_t>(h)].size(), 4096u);
}
