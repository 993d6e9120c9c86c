// Texts from outside reach every day log escaped: virtual cameras named and
// a device path prefixed with terminal sequences, a bell, a right-to-left
// override and a byte that is no UTF-8, model paths of the settings made of
// the same, run through enumeration, open, a missing model and a camera
// unplugged. Each day log the run writes stays valid UTF-8 without a
// control byte or a mark that turns the text's direction.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "aperture/aperture.h"
#include "fake_prism.h"
#include "vigil/vigil.h"
#include "vigil_test_env.h"

namespace {

// ESC with a colour sequence, BEL, U+202E and a lone 0xFF.
const char kHostile[] = "Cam\x1b[31m\x07\xe2\x80\xae\xff";
// The same as a day log shows it.
const char kShown[] = "Cam\\x1b[31m\\x07\\xe2\\x80\\xae\\xff";

// Why the bytes are no clean day log ("" when they are one): a control byte
// other than the line end, a sequence that is not UTF-8, or a C1 control, a
// direction mark, embedding, override or isolate, a line or paragraph
// separator or a byte order mark.
std::string Unclean(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const size_t lineEnd = i == 0 ? std::string::npos : s.rfind('\n', i - 1);
        const std::string at = " at byte " + std::to_string(i) + ": " +
                               s.substr(lineEnd == std::string::npos ? 0 : lineEnd + 1, 120);
        if (c < 0x80) {
            if ((c < 0x20 && c != '\n') || c == 0x7f) return "control byte" + at;
            ++i;
            continue;
        }
        size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
        if (len == 0 || c > 0xF4 || i + len > s.size()) return "not UTF-8" + at;
        unsigned cp = c & (0x7Fu >> len);
        for (size_t k = 1; k < len; ++k) {
            const unsigned char t = static_cast<unsigned char>(s[i + k]);
            if ((t & 0xC0) != 0x80) return "not UTF-8" + at;
            cp = (cp << 6) | (t & 0x3Fu);
        }
        const unsigned least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < least[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return "not UTF-8" + at;
        if (cp < 0xA0 || cp == 0x061C || cp == 0x200E || cp == 0x200F ||
            (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069) || cp == 0xFEFF)
            return "hidden mark" + at;
        i += len;
    }
    return "";
}

std::string Camera(int n, const std::string& name, const char* vid, const char* pid,
                   const std::string& extra) {
    return "[VirtualCamera" + std::to_string(n) + "]\nname=" + name + "\nvid=" + vid +
           "\npid=" + pid + "\nformats=RGB24 320x240@30\n" + extra + "\n";
}

struct Lost {
    std::mutex lock;
    std::condition_variable cond;
    bool seen = false;
    static int On(void* user, int code, VigilEventInfo*) {
        auto* self = static_cast<Lost*>(user);
        if (code != VIGIL_EVENT_CAMERA_LOST) return 0;
        {
            std::lock_guard<std::mutex> l(self->lock);
            self->seen = true;
        }
        self->cond.notify_all();
        return 0;
    }
    bool Wait() {
        std::unique_lock<std::mutex> l(lock);
        return cond.wait_for(l, std::chrono::seconds(20), [&] { return seen; });
    }
};

// Every day log of the folder, by file name.
std::vector<std::pair<std::string, std::string>> DayLogs(const std::string& folder) {
    std::vector<std::pair<std::string, std::string>> logs;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        if (e.path().extension() != ".log") continue;
        std::ifstream in(e.path(), std::ios::binary);
        logs.emplace_back(e.path().filename().string(),
                          std::string(std::istreambuf_iterator<char>(in), {}));
    }
    return logs;
}

using DayLogList = std::vector<std::pair<std::string, std::string>>;

std::string AllOf(const DayLogList& logs, const char* prefix) {
    std::string all;
    for (const auto& [name, text] : logs) {
        if (name.rfind(prefix, 0) == 0) all += text;
    }
    return all;
}

TEST(OutsideTexts, EveryDayLogShowsThemEscaped) {
    const std::string folder = vigiltest::MakeTempFolder("vigil_outside_");
    ASSERT_FALSE(folder.empty());
    const std::string hostile = kHostile;
    vigiltest::WriteTextFile(
        folder + "/Aperture_Config.ini",
        "[default]\nLogLevel=31\nlogPath=" + folder + "\n\n" +
            Camera(0, hostile + " Vis", "0c45", "e10a", "unplugAfterFrames=5\n") +
            Camera(1, hostile + " Nir", "0c45", "d10a", "") +
            Camera(2, hostile + " Alone", "1234", "9abc", "unplugAfterFrames=3\n") +
            Camera(3, hostile + " Unknown", "1234", "9abd", "kind=" + hostile + "\n"));
    const std::string models = folder + "/models " + hostile;
    vigiltest::WriteTextFile(folder + "/vigil_config.ini",
                             "[default]\nLogLevel=31\nlogPath=" + folder +
                                 "\nShowFaceBox=0\n[ModelName]\nfaceDetectFile=detect " + hostile +
                                 "\n");
    setenv("APERTURE_CONFIG", (folder + "/Aperture_Config.ini").c_str(), 1);
    setenv("VIGIL_CONFIG_FILE", (folder + "/vigil_config.ini").c_str(), 1);
    setenv("VIGIL_MODEL_DIR", models.c_str(), 1);
    fakeprism::Install();
    fakeprism::S().createCode = LIVENESS_ERR_DETECT_MODEL;

    hLDCam h = nullptr;
    ASSERT_EQ(Vigil_Init(LDCAM_TYPE_NIR_DUAL, &h), VIGIL_OK);
    int count = 0;
    ASSERT_EQ(Aperture_GetCamCount(&count), APERTURE_OK);
    EXPECT_EQ(count, 3);
    // The models' folder is missing, then a model file in it.
    EXPECT_EQ(Vigil_OpenByID(h, "0c45:e10a", "0c45:d10a"), VIGIL_ERR_DETECTOR);
    ASSERT_EQ(mkdir(models.c_str(), 0700), 0);
    EXPECT_EQ(Vigil_OpenByID(h, "0c45:e10a", "0c45:d10a"), VIGIL_ERR_DETECTOR);
    // A camera of the pair unplugged while it streams.
    fakeprism::S().createCode = LIVENESS_OK;
    Lost lost;
    ASSERT_EQ(Vigil_SetEventCallback(h, &Lost::On, &lost), VIGIL_OK);
    ASSERT_EQ(Vigil_OpenByID(h, "0c45:e10a", "0c45:d10a"), VIGIL_OK);
    ASSERT_EQ(Vigil_SetCamFormat(h, APERTURE_FMT_RGB24, 320, 240, 0), VIGIL_OK);
    ASSERT_EQ(Vigil_StartVideo(h, 0), VIGIL_OK);
    EXPECT_TRUE(lost.Wait());
    EXPECT_EQ(Vigil_StopVideo(h), VIGIL_OK);
    EXPECT_EQ(Vigil_Close(h), VIGIL_OK);

    // A caller's camera record whose device path is behind a prefix of the
    // same bytes, unplugged while it streams.
    ApertureCamInfo alone{};
    for (int i = 0; i < count; ++i) {
        ApertureCamInfo info{};
        ASSERT_EQ(Aperture_GetCamInfo(i, &info), APERTURE_OK);
        if (std::strcmp(info.pid, "9abc") == 0) alone = info;
    }
    ASSERT_STREQ(alone.pid, "9abc");
    const std::string prefixed = std::string("\x1b\x07\xe2\x80\xae\xff", 6) + "x:cam:" +
                                 std::string(alone.displayName).substr(12);
    std::snprintf(alone.displayName, sizeof alone.displayName, "%s", prefixed.c_str());
    ApertureCamHandle cam = nullptr;
    ASSERT_EQ(Aperture_Open(&alone, 0, &cam), APERTURE_OK);
    ASSERT_EQ(Aperture_StartVideo(cam, 0), APERTURE_OK);
    EXPECT_TRUE(vigiltest::WaitFor(
        [&] {
            const std::string capture = AllOf(DayLogs(folder), "aperture");
            return capture.find("camera lost: \\x1b\\x07") != std::string::npos;
        },
        20000));
    EXPECT_EQ(Aperture_StopVideo(cam), APERTURE_OK);
    EXPECT_EQ(Aperture_Close(cam), APERTURE_OK);
    EXPECT_EQ(Vigil_UnInit(h), VIGIL_OK);
    fakeprism::Uninstall();

    const auto logs = DayLogs(folder);
    ASSERT_EQ(logs.size(), 2u);  // the capture library's and the camera library's
    for (const auto& [name, text] : logs) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Unclean(text), "");
    }
    const std::string shown = kShown;
    const std::string capture = AllOf(logs, "aperture");
    const std::string camera = AllOf(logs, "vqldlens");
    for (const std::string& line :
         {"virtual camera: " + shown + " Vis (vid 0c45, pid e10a)",
          "virtual camera left out: \"" + shown + " Unknown\"",
          std::string("camera lost: \\x1b\\x07\\xe2\\x80\\xae\\xffx:cam:")}) {
        EXPECT_NE(capture.find(line), std::string::npos) << line;
    }
    for (const std::string& line :
         {"the model folder " + folder + "/models " + shown + "/ is missing",
          "the model file " + folder + "/models " + shown + "/detect " + shown +
              " (faceDetectFile of [ModelName]) is missing",
          std::string("vis cam lost")}) {
        EXPECT_NE(camera.find(line), std::string::npos) << line;
    }
}

}  // namespace
