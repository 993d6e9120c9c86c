// Listing, opening and starting cameras over the virtual test cameras.

#include <gtest/gtest.h>

#include <ostream>

#include <cstring>
#include <string>
#include <vector>

#include "aperture/aperture.h"
#include "vigil_test_env.h"

using vigiltest::CameraTest;

namespace {

const char kVis[] = "Vigil Test Vis";
const char kNir[] = "Vigil Test Nir";
const char kOther[] = "Other Maker Camera";

std::string OpenedName(ApertureCamHandle handle, const ApertureCamInfo& info) {
    return handle ? std::string(info.friendlyName) : std::string();
}

}  // namespace

TEST_F(CameraTest, Enum_CapacityTooSmall) {
    VigilCameraInfo list[1];
    int count = 1;
    EXPECT_EQ(cam->LDCam_EnumCameras(list, &count), VIGIL_ERR_BUFFER_SMALL);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(cam->LDCam_EnumCameras(list, nullptr), VIGIL_ERR_INVALID);
}

TEST_F(CameraTest, Enum_ListsEveryCamera) {
    std::vector<VigilCameraInfo> list(16);
    int count = static_cast<int>(list.size());
    ASSERT_EQ(cam->LDCam_EnumCameras(list.data(), &count), VIGIL_OK);
    bool sawVis = false;
    for (int i = 0; i < count; ++i) {
        const VigilCameraInfo& c = list[static_cast<size_t>(i)];
        EXPECT_LT(strnlen(c.name, sizeof(c.name)), sizeof(c.name));
        EXPECT_LT(strnlen(c.devicePath, sizeof(c.devicePath)), sizeof(c.devicePath));
        if (std::string(c.name) == kVis) {
            sawVis = true;
            EXPECT_STREQ(c.vid, "abcd");
            EXPECT_STREQ(c.pid, "0001");
            EXPECT_NE(std::string(c.devicePath).find("vid_abcd&pid_0001"), std::string::npos);
        }
    }
    EXPECT_TRUE(sawVis);
    EXPECT_GE(count, 3);
}

TEST_F(CameraTest, Status_BothCamerasOfTheTablePresent) {
    int status = 0;
    EXPECT_EQ(cam->LDCam_GetCameraStatus(&status), VIGIL_OK);
    EXPECT_EQ(status, 1);
}

struct OpenCase {
    const char* name;
    const char* config;  // extra [default] lines
    // 0 Open(kind), 1 OpenByIndex, 2 OpenByID, 3 OpenByName, 4 OpenByIDEx
    int how;
    int kind;
    const char* visText;  // index operations: the friendly name whose index is used
    const char* nirText;
    int result;
    const char* visOpened;  // friendly name, "" none
    const char* nirOpened;
};

void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }

class CameraOpen : public CameraTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(CameraOpen, OpensTheRightCameras) {
    const OpenCase& c = GetParam();
    if (c.config[0]) Reload(c.config);
    int ret = 0;
    switch (c.how) {
    case 0:
        ret = cam->LDCam_Open(c.kind);
        break;
    case 1: {
        const int vis = c.visText ? IndexOf(c.visText) : 99;
        const int nir = c.nirText ? IndexOf(c.nirText) : -1;
        ret = cam->LDCam_OpenByIndex(vis, nir);
        break;
    }
    case 2:
        ret = cam->LDCam_OpenByID(c.visText, c.nirText);
        break;
    case 3:
        ret = cam->LDCam_OpenByName(c.visText, c.nirText);
        break;
    default:
        ret = cam->LDCam_OpenByIDEx(c.visText, c.nirText);
        break;
    }
    EXPECT_EQ(ret, c.result);
    EXPECT_EQ(OpenedName(cam->m_visCam, cam->m_visCamInfo), c.visOpened);
    EXPECT_EQ(OpenedName(cam->m_nirCam, cam->m_nirCamInfo), c.nirOpened);
}

const OpenCase kOpenCases[] = {
    {"AutoBoth", "", 0, 0, nullptr, nullptr, VIGIL_OK, kVis, kNir},
    {"AutoVisibleOnly", "", 0, 1, nullptr, nullptr, VIGIL_OK, kVis, ""},
    {"AutoKindInvalid", "", 0, 2, nullptr, nullptr, VIGIL_ERR_INVALID, "", ""},
    {"IndexVisibleOnly", "", 1, 0, kOther, nullptr, VIGIL_OK, kOther, ""},
    {"IndexBoth", "", 1, 0, kNir, kVis, VIGIL_OK, kNir, kVis},
    {"IndexNotPresent", "", 1, 0, nullptr, nullptr, VIGIL_ERR_CAMERA_NOT_FOUND, "", ""},
    {"IdIgnoresCaseEmptyNir", "", 2, 0, "ABCD:0001", "", VIGIL_OK, kVis, ""},
    {"IdNullNir", "", 2, 0, "abcd:0002", nullptr, VIGIL_OK, kNir, ""},
    {"IdBoth", "", 2, 0, "abcd:0001", "abcd:0002", VIGIL_OK, kVis, kNir},
    // A missing near-infrared camera fails the open; the visible one is
    // closed again by the camera class.
    {"IdNirMissing", "", 2, 0, "abcd:0001", "ffff:ffff", VIGIL_ERR_CAMERA_NOT_FOUND, "", ""},
    {"IdVisMissing", "", 2, 0, "ffff:0001", "", VIGIL_ERR_CAMERA_NOT_FOUND, "", ""},
    {"Name", "", 3, 0, kNir, "", VIGIL_OK, kNir, ""},
    {"NameBoth", "", 3, 0, kOther, kVis, VIGIL_OK, kOther, kVis},
    {"NameIgnoresCase", "", 3, 0, "vigil test NIR", "OTHER MAKER camera", VIGIL_OK, kNir, kOther},
    // Device paths: the first four characters of the text are not compared.
    {"PathSkipsPrefix", "", 4, 0, "\\\\?\\virtual:2\\vid_1234", "", VIGIL_OK, kOther, ""},
    {"PathIgnoresCase", "", 4, 0, "XXXXVID_ABCD&PID_0002", "", VIGIL_OK, kNir, ""},
    // The path exactly as the camera list gives it, '#' and all.
    {"PathAsListed", "", 4, 0, "@device:cam:virtual:2#vid_1234&pid_5678",
     "@device:cam:virtual:1#vid_abcd&pid_0002", VIGIL_OK, kOther, kNir},
    // Several devices match: only the first is opened.
    {"PathManyMatchesFirstOnly", "", 4, 0, "xxxxvid_abcd", "", VIGIL_OK, kVis, ""},
    {"PathFirstMatchVisNextNir", "", 4, 0, "xxxxvid_abcd", "yyyyvid_abcd", VIGIL_OK, kVis, kNir},
    // Texts that leave nothing to compare would match every device.
    {"PathFourCharsRefused", "", 4, 0, "abcd", "", VIGIL_ERR_INVALID, "", ""},
    {"PathEmptyRefused", "", 4, 0, "", "", VIGIL_ERR_INVALID, "", ""},
    {"PathShortNirRefused", "", 4, 0, "xxxxvid_abcd", "nir", VIGIL_ERR_INVALID, "", ""},
    // The configuration overrides what the caller asks for.
    {"ConfigById", "CamOpenWay=2\nCamVisID=abcd:0002\nCamNirID=abcd:0001\n", 0, 1, nullptr,
     nullptr, VIGIL_OK, kNir, kVis},
};

INSTANTIATE_TEST_SUITE_P(Table, CameraOpen, ::testing::ValuesIn(kOpenCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The index of the other maker's camera is known only at run time.
TEST_F(CameraTest, Open_ConfigIndexOverridesAutomaticOpen) {
    const int other = IndexOf(kOther);
    ASSERT_GE(other, 0);
    Reload("CamOpenWay=1\nCamVisID=" + std::to_string(other) + "\n");
    EXPECT_EQ(cam->LDCam_Open(0), VIGIL_OK);
    EXPECT_EQ(OpenedName(cam->m_visCam, cam->m_visCamInfo), kOther);
    EXPECT_EQ(cam->m_nirCam, nullptr);
}

TEST_F(CameraTest, Open_SecondOpenRefused) {
    ASSERT_EQ(cam->LDCam_Open(1), VIGIL_OK);
    ApertureCamHandle first = cam->m_visCam;
    EXPECT_EQ(cam->LDCam_OpenByID("abcd:0002", ""), VIGIL_ERR_INVALID);
    EXPECT_EQ(cam->Base_OpenDualCam(nullptr, 0, 2, 0, -1, -1, "abcd:0002", ""), VIGIL_ERR_INVALID);
    EXPECT_EQ(cam->m_visCam, first);
}

TEST_F(CameraTest, Open_InvalidTypeRefused) {
    EXPECT_EQ(cam->Base_OpenDualCam(nullptr, 0, 5, 0, 0, -1, nullptr, nullptr), VIGIL_ERR_INVALID);
    EXPECT_EQ(cam->Base_OpenDualCam(nullptr, 0, -1, 0, 0, -1, nullptr, nullptr), VIGIL_ERR_INVALID);
}

TEST_F(CameraTest, Open_NotOurCameraLogged) {
    ASSERT_EQ(cam->LDCam_OpenByName(kOther, ""), VIGIL_OK);
    EXPECT_NE(vigiltest::ReadVigilLog().find("vis not vq camera:id: 1234:5678"), std::string::npos);
}

class CameraStart : public CameraTest, public ::testing::WithParamInterface<int> {};

TEST_P(CameraStart, StartsBothCameras) {
    Reload("StartInThread=" + std::to_string(GetParam()) + "\n");
    StartBoth();
    EXPECT_EQ(cam->m_visStarted, 1);
    EXPECT_EQ(cam->m_nirStarted, 1);
    EXPECT_TRUE(vigiltest::WaitFor([&] { return cam->framesSeen > 4; }));
    EXPECT_EQ(cam->LDCam_StartVideo(0), VIGIL_ERR_INVALID);
    EXPECT_EQ(cam->LDCam_StopVideo(), VIGIL_OK);
    EXPECT_EQ(cam->m_visStarted, 0);
}

// One camera after the other, and each on a thread of its own.
INSTANTIATE_TEST_SUITE_P(Modes, CameraStart, ::testing::Values(0, 1), [](const auto& info) {
    return std::string(info.param ? "Threaded" : "Sequential");
});

TEST_F(CameraTest, Start_OneCameraThenTheOther) {
    ASSERT_EQ(cam->LDCam_Open(0), VIGIL_OK);
    ASSERT_EQ(cam->LDCam_SetCamFormat(0, APERTURE_FMT_RGB24, 320, 240), VIGIL_OK);
    EXPECT_EQ(cam->Base_UvcStartVideoInThread(1), VIGIL_OK);
    EXPECT_EQ(cam->m_visStarted, 1);
    EXPECT_EQ(cam->m_nirStarted, 0);
    // The near-infrared camera was not started by the first call.
    EXPECT_EQ(cam->Base_UvcStartVideoInThread(2), VIGIL_OK);
    EXPECT_EQ(cam->m_nirStarted, 1);
    // Started already: not started again, and said so.
    EXPECT_EQ(cam->Base_UvcStartVideoInThread(1), VIGIL_ERR_WORKDIR);
}

TEST_F(CameraTest, Start_OutOfOrderRefused) {
    EXPECT_EQ(cam->LDCam_SetCamFormat(0, APERTURE_FMT_RGB24, 320, 240), VIGIL_ERR_NOT_OPENED);
    EXPECT_EQ(cam->LDCam_StartVideo(0), VIGIL_ERR_NOT_OPENED);
    ASSERT_EQ(cam->LDCam_Open(1), VIGIL_OK);
    EXPECT_EQ(cam->LDCam_StartVideo(0), VIGIL_ERR_FORMAT_NOT_SET);
    EXPECT_EQ(cam->LDCam_SetCamFormat(0, APERTURE_FMT_RGB24, 123, 45), VIGIL_ERR_FORMAT_REFUSED);
}

// Caller texts longer than the fields they are copied into are cut, not
// written past the fields.
TEST_F(CameraTest, Open_VeryLongTextsAreBounded) {
    const std::string longId = "abcd:0001" + std::string(1000, 'z');
    EXPECT_EQ(cam->LDCam_OpenByID(longId.c_str(), longId.c_str()), VIGIL_ERR_CAMERA_NOT_FOUND);
    const std::string longName(5000, 'n');
    EXPECT_EQ(cam->LDCam_OpenByName(longName.c_str(), ""), VIGIL_ERR_CAMERA_NOT_FOUND);
    const std::string longPath = "xxxx" + std::string(3000, 'p');
    EXPECT_EQ(cam->LDCam_OpenByIDEx(longPath.c_str(), longPath.c_str()),
              VIGIL_ERR_CAMERA_NOT_FOUND);
}

// The visible camera refuses to start (its video runs already, unknown to
// the object): one after the other, the near-infrared camera is not started;
// on threads of their own it is.
TEST_P(CameraStart, VisibleStartFailure) {
    Reload("StartInThread=" + std::to_string(GetParam()) + "\n");
    ASSERT_EQ(cam->LDCam_Open(0), VIGIL_OK);
    ASSERT_EQ(cam->LDCam_SetCamFormat(0, APERTURE_FMT_RGB24, 320, 240), VIGIL_OK);
    ASSERT_EQ(Aperture_StartVideo(cam->m_visCam, 0), APERTURE_OK);
    EXPECT_EQ(cam->Base_UvcStartVideoInThread(0), VIGIL_ERR_START_VIS);
    EXPECT_EQ(cam->m_visStarted, 0);
    EXPECT_EQ(cam->m_nirStarted, GetParam() ? 1 : 0);
}
