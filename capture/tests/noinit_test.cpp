// The library before its first Aperture_Init, and the log across Init and
// UnInit pairs. The first test must run before anything initialises the
// library in this process.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>

#include "aperture/aperture.h"
#include "aperture_log.h"
#include "vqcam/camera.h"

namespace {

int EventCb(void*, int, const char*) { return 0; }

TEST(ApertureNoInit, EveryFunctionAnswersBeforeInit) {
    int count = 7;
    EXPECT_EQ(Aperture_GetCamCount(&count), APERTURE_ERR_NOT_INIT);
    EXPECT_EQ(count, 0);
    ApertureCamInfo info;
    std::memset(&info, 0, sizeof info);
    EXPECT_EQ(Aperture_GetCamInfo(0, &info), APERTURE_ERR_NOT_INIT);
    EXPECT_EQ(Aperture_SetEventCallback(&EventCb, nullptr), APERTURE_ERR_NOT_INIT);
    std::strcpy(info.displayName, "@device:cam:/dev/video0#vid_046d&pid_0825");
    ApertureCamHandle cam = reinterpret_cast<ApertureCamHandle>(0x1);
    EXPECT_EQ(Aperture_Open(&info, 0, &cam), APERTURE_ERR_NOT_INIT);
    EXPECT_EQ(cam, nullptr);

    // Camera functions check their handle first: null and foreign handles
    // give 10, the window position 0.
    const ApertureCamHandle handles[] = {nullptr, reinterpret_cast<ApertureCamHandle>(&info)};
    for (ApertureCamHandle h : handles) {
        int a = 0, b = 0, c = 0;
        float f = 0;
        long l1 = 0, l2 = 0, l3 = 0, l4 = 0;
        unsigned char buf[4] = {};
        ApertureFrameInfo fi;
        ApertureGuid g = {};
        EXPECT_EQ(Aperture_Close(h), APERTURE_ERR_HANDLE);
        EXPECT_EQ(Aperture_GetVideoFrameCount(h, 0, &a), APERTURE_ERR_HANDLE);
        EXPECT_EQ(Aperture_GetFrameInfo(h, 0, 0, &fi), APERTURE_ERR_HANDLE);
        EXPECT_EQ(Aperture_GetCurrentFormat(h, 0, &a, &b, &c, &f), APERTURE_ERR_HANDLE);
        EXPECT_EQ(Aperture_SetVideoFormat(h, 0, APERTURE_FMT_MJPG, 640, 480, 30), APERTURE_ERR_HANDLE);
        EXPECT_EQ(Aperture_ShowFormatDlg(h, 0), APERTURE_ERR_HANDLE);
        EXPECT_EQ(Aperture_ShowPropertypage(h, 0), APERTURE_ERR_HANDLE);
        EXPECT_EQ(Aperture_SetFrameCallback(h, 0, nullptr, nullptr), APERTURE_ERR_HANDLE);
        EXPECT_EQ(Aperture_SetVideoWindowPosition(h, 0, 0, 0, 10, 10), APERTURE_OK);
        EXPECT_EQ(Aperture_StartVideo(h, 0), APERTURE_ERR_HANDLE);
        EXPECT_EQ(Aperture_StopVideo(h), APERTURE_ERR_HANDLE);
        EXPECT_EQ(Aperture_PropGet(h, 0, &l1, &l2), APERTURE_ERR_HANDLE);
        EXPECT_EQ(Aperture_PropSet(h, 0, 1, 2), APERTURE_ERR_HANDLE);
        EXPECT_EQ(Aperture_PropGetCharacter(h, 0, &l1, &l2, &l3, &l4), APERTURE_ERR_HANDLE);
        EXPECT_EQ(Aperture_ExtIOSendData(h, g, 0, 1, buf, 4), APERTURE_ERR_HANDLE);
        EXPECT_EQ(Aperture_ExtIOGetData(h, g, 0, 1, buf, 4), APERTURE_ERR_HANDLE);
    }
    EXPECT_EQ(Aperture_GetAudioCount(), APERTURE_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(Aperture_GetAudioInfo(), APERTURE_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(Aperture_SetRecordParam(5), APERTURE_OK);
    EXPECT_NE(Aperture_GetVersion(), nullptr);
    Aperture_UnInit();  // unmatched: nothing happens
}

// Two Init calls need two UnInit calls before the log closes; the manager
// stays, so enumeration keeps working after the last UnInit.
TEST(ApertureNoInit, LogClosesAtTheLastUnInit) {
    char tmpl[] = "/tmp/aperture_noinit_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl;
    std::string config = dir + "/Aperture_Config.ini";
    // The folder written with '\' separators: day files and crash reports
    // both go to it.
    std::string written = dir + "/logs";
    std::replace(written.begin(), written.end(), '/', '\\');
    std::ofstream(config) << "[default]\nlogPath=" << written << "\nLogLevel=31\n"
                          << "[VirtualCamera0]\nname=Lone Camera\nformats=YUY2 32x24@30\n";
    setenv("APERTURE_CONFIG", config.c_str(), 1);
    vqcam::enableV4L2(false);

    ASSERT_EQ(Aperture_Init(), APERTURE_OK);
    ASSERT_EQ(Aperture_Init(), APERTURE_OK);
    EXPECT_TRUE(aperture::SdkLogIsOpen());
    EXPECT_EQ(aperture::SdkLogPath(), dir + "/logs");
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(raise(SIGSEGV), ::testing::KilledBySignal(SIGSEGV), "");
    int reports = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir + "/logs"))
        reports += e.path().filename().string().rfind("crash_aperture_", 0) == 0;
    EXPECT_EQ(reports, 1);
    Aperture_UnInit();
    EXPECT_TRUE(aperture::SdkLogIsOpen());
    Aperture_UnInit();
    EXPECT_FALSE(aperture::SdkLogIsOpen());

    int count = 0;
    EXPECT_EQ(Aperture_GetCamCount(&count), APERTURE_OK);
    EXPECT_EQ(count, 1);

    // The day file holds the version line written by Init; line headers
    // name the source file without its extension.
    bool found = false;
    for (const auto& e : std::filesystem::directory_iterator(dir + "/logs")) {
        std::string name = e.path().filename().string();
        if (name.rfind("aperture_", 0) != 0) continue;
        std::ifstream in(e.path());
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        found = text.find(std::string("Aperture version: ") + Aperture_GetVersion()) !=
                std::string::npos;
        EXPECT_TRUE(std::regex_search(text, std::regex(R"(\] \[Aperture \d{4}\]\[)"))) << text;
        EXPECT_TRUE(std::regex_search(text, std::regex(R"(\] \[CamManager \d{4}\]\[)"))) << text;
        EXPECT_EQ(text.find(".cpp "), std::string::npos) << text;
    }
    EXPECT_TRUE(found);
    std::filesystem::remove_all(dir);
}

}  // namespace
