// How the dual cameras turn the detector's answers into events: the result
// rules of the liveness callback, face-only detection, the timeout with the
// last code, and the texts in each language. The callbacks are called
// directly with built records.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "dual/crystal_cam.h"
#include "dual/nir_dual_cam.h"
#include "fake_prism.h"
#include "vigil_log.h"
#include "vigil_test_env.h"

namespace {

// Drives the dual cameras' result callbacks directly with built detector records and checks the
// events and stored best images that come out. Probe<Cam> subclasses a camera: Prime sizes its
// frames, allocates its buffers and hooks OnEvent as the event callback. After that, Liveness,
// FaceOnly and Tick feed it answers or timer passes, and OnEvent appends each event to a list kept
// under a mutex. DualResults writes the config before every camera's LDCam_Init and installs the
// fake detector library around each test. Each test starts detection, feeds answers in order, then
// compares Events() and what LDCam_GetDetectedImage returns.
struct Event {
    int code;
    int param1;
    int param2;
    // Built from errText when the event arrives, so the record keeps its own copy after the
    // callback returns.
    std::string text;
};

// A face of a callback: position, quality verdict and liveness verdict.
struct Face {
    // The defaults put a 100 x 120 box inside a 640 x 480 frame, 200..300 across and 150..270
    // down, with passing quality and a live verdict, so a plain Face() takes the success path.
    int x = 200;
    int y = 150;
    int width = 100;
    int height = 120;
    int quality = QUALITY_PASSED;
    int liveness = LIVENESS_ALIVE;
};

// Inherited members are reached through this-> because Cam is a dependent base, which unqualified
// lookup does not search.
template <class Cam>
class Probe : public Cam {
public:
    // A started camera of width x height frames, detecting with timeout.
    void Prime(int width, int height) {
        // Camera, infrared and output sizes are all set to one value before
        // Base_AllocateResoure(3) runs.
        this->m_camWidth = width;
        this->m_camHeight = height;
        this->m_nirCamWidth = width;
        this->m_nirCamHeight = height;
        this->m_width = width;
        this->m_height = height;
        this->m_nirWidth = width;
        this->m_nirHeight = height;
        // An ASSERT in a void function returns only from Prime, so the test itself goes on even if
        // the allocation fails.
        ASSERT_EQ(this->Base_AllocateResoure(3), VIGIL_OK);
        // Marks video as running without opening any capture; every frame the camera sees comes
        // from the helpers below.
        this->m_videoStarted = 1;
        // This Probe is the user pointer, which OnEvent casts back.
        this->LDCam_SetEventCallback(&Probe::OnEvent, this);
    }
    // The lock keeps appends here from racing Events(), which copies the list.
    static int OnEvent(void* user, int code, VigilEventInfo* info) {
        auto* self = static_cast<Probe*>(user);
        std::lock_guard<std::mutex> lock(self->lock);
        self->events.push_back({code, info->param1, info->param2, info->errText});
        return 0;
    }
    // One liveness answer with these faces (errorCode of the decision), on
    // a frame of width x height (0: the frame size).
    void Liveness(const std::vector<Face>& faces, int errorCode = LIVENESS_OK, int width = 0,
                  int height = 0) {
        // A zero size falls back to the output size, 640 x 480 after Prime(640, 480).
        if (width == 0) width = this->m_width;
        if (height == 0) height = this->m_height;
        // infos and results are parallel: entry i of each describes faces[i].
        std::vector<DetectFaceInfo> infos(faces.size());
        std::vector<FaceLivenessResult> results(faces.size());
        for (size_t i = 0; i < faces.size(); ++i) {
            infos[i].x = faces[i].x;
            infos[i].y = faces[i].y;
            infos[i].width = faces[i].width;
            infos[i].height = faces[i].height;
            infos[i].quality_code = faces[i].quality;
            // 0x5A marks the detector's face crop, so the aligned image fetched later can be told
            // from the 0x33 frame bytes.
            std::memset(infos[i].face_image, 0x5A, sizeof(infos[i].face_image));
            results[i] = FaceLivenessResult{faces[i].liveness, 0.9f, faces[i].x, faces[i].y,
                                            faces[i].width, faces[i].height};
        }
        // BGR24 uses 3 bytes per pixel: 640 x 480 gives 921600 bytes, all 0x33, unlike FaceOnly's
        // 0x44.
        std::vector<unsigned char> frame(static_cast<size_t>(width) * height * 3, 0x33);
        DetectorImage color{frame.data(), static_cast<int32_t>(frame.size()), width, height,
                            DETECTOR_IMAGE_BGR24, 0, 0, 1};
        // The infrared descriptor is a copy of the colour one and points at the same bytes.
        DetectorImage ir = color;
        // An empty face list passes null arrays with a count of 0, which the no-face case relies
        // on.
        this->OnNirLivenessDetectCallback(&color, &color, &ir, nullptr, 1, errorCode,
                                          faces.empty() ? nullptr : infos.data(),
                                          faces.empty() ? nullptr : results.data(),
                                          static_cast<int>(faces.size()));
    }
    void FaceOnly(const std::vector<Face>& faces, bool noArray = false) {
        // One spare entry keeps data() non-null even for no faces; only noArray sends a null
        // array.
        std::vector<DetectFaceInfo> infos(faces.size() + 1);
        for (size_t i = 0; i < faces.size(); ++i) {
            infos[i].x = faces[i].x;
            infos[i].y = faces[i].y;
            infos[i].width = faces[i].width;
            infos[i].height = faces[i].height;
            infos[i].quality_code = faces[i].quality;
        }
        std::vector<unsigned char> frame(static_cast<size_t>(this->m_width) * this->m_height * 3, 0x44);
        DetectorImage color{frame.data(), static_cast<int32_t>(frame.size()), this->m_width,
                            this->m_height, DETECTOR_IMAGE_BGR24, 0, 0, 1};
        // The error code is always LIVENESS_OK here; only the face list and its quality codes
        // vary.
        this->OnVisFaceDetectCallback(&color, &color, 1, LIVENESS_OK,
                                      noArray ? nullptr : infos.data(),
                                      static_cast<int>(faces.size()));
    }
    // One pass of the camera's OnDetect with a null argument; the timeout test repeats it until
    // the deadline has passed.
    void Tick() { this->OnDetect(nullptr); }
    // m_start_detecting drops to 0 once a success or timeout ends detection.
    bool Detecting() const { return this->m_start_detecting != 0; }
    // Returns a copy taken under the lock, so callers can read it while callbacks still append.
    std::vector<Event> Events() {
        std::lock_guard<std::mutex> l(lock);
        return events;
    }
    std::mutex lock;
    std::vector<Event> events;
};

using NirProbe = Probe<CLDNirDualCam>;

// Width and height of a BMP the library returned (its header's fields).
std::pair<int, int> BmpSize(const std::vector<char>& bmp, int length) {
    // Anything shorter than 26 bytes or without the BM signature gives {0, 0}, which no case
    // expects.
    if (length < 26 || bmp[0] != 'B' || bmp[1] != 'M') return {0, 0};
    // memcpy reads 4 bytes from any offset without an aligned load.
    auto le32 = [&](int at) {
        int32_t v = 0;
        std::memcpy(&v, bmp.data() + at, 4);
        return static_cast<int>(v);
    };
    // In BMP, width is at offset 18 and height at 22; a negative height marks a top-down image, so
    // -480 becomes 480.
    const int height = le32(22);
    return {le32(18), height < 0 ? -height : height};
}

class DualResults : public ::testing::Test {
protected:
    void SetUp() override {
        // A fresh folder per test, and the fake detector is installed before any camera is built;
        // TearDown undoes both.
        vigiltest::SetUpTestFolder();
        vigiltest::HideVigilConfig(false);
        fakeprism::Install();
        VigilLogSetup();
    }
    void TearDown() override {
        fakeprism::Uninstall();
        VigilLogClose();
    }
    // A camera loaded with extra settings, then (for keys extra leaves out;
    // the first value of a key wins) English texts, every code reported and
    // one passing result enough.
    template <class Cam = NirProbe>
    std::unique_ptr<Cam> Make(const std::string& extra) {
        vigiltest::WriteVigilConfig(extra + "language_index=1\nRealtimeNotify=1\nLiveCountValid=1\n");
        auto cam = std::make_unique<Cam>();
        // EXPECT rather than ASSERT, because an ASSERT cannot return from a function that returns
        // a value.
        EXPECT_EQ(cam->LDCam_Init(), VIGIL_OK);
        cam->Prime(640, 480);
        return cam;
    }
};

// Each case builds a fresh camera, so no pass count or last code carries over between cases.
TEST_F(DualResults, LivenessRules) {
    // At width 20 this face is under FaceMinSize=30 and does not count as a second face; the
    // 60-wide copy does.
    Face narrow;
    narrow.x = 400;
    narrow.width = 20;
    Face wide = narrow;
    wide.width = 60;
    Face fake;
    fake.x = 400;
    fake.liveness = LIVENESS_NOT_ALIVE;
    // Centre x = 270 + 100/2 = 320, past the 100..300 region, so it is outside even though y = 100
    // + 100/2 = 150 is inside.
    Face centred;  // centre (320, 150)
    centred.x = 270;
    centred.y = 100;
    centred.height = 100;
    Face left;
    // x = 10 is less than FaceSideH=20.
    left.x = 10;
    Face right;
    // Right edge 521 + 100 = 621, 19 pixels from 640, one under the 20 margin.
    right.x = 640 - 100 - 19;
    Face top;
    // y = 5 is less than FaceSideV=20.
    top.y = 5;
    Face unsharp;
    unsharp.quality = QUALITY_NOT_SHARP;
    Face dead;
    dead.liveness = LIVENESS_NOT_ALIVE;
    // Faces on a frame turned a quarter (480 x 640): near its right edge,
    // and low in it where a 640 x 480 frame would have ended.
    Face turnedRight;
    // 380 + 100 = 480 reaches the right edge of a 480-wide frame; in 640 it would be clear.
    turnedRight.x = 380;
    Face turnedLow;
    // Rows 500..600 lie past 480 but inside the turned frame's 640, so no side event and the face
    // passes.
    turnedLow.y = 500;
    turnedLow.height = 100;
    struct Case {
        const char* name;
        std::string settings;
        std::vector<std::vector<Face>> answers;
        std::vector<Event> events;  // code, param1, param2 (-1: any), text
        int frameWidth = 0;         // of the answers' frames; 0: the camera's 640 x 480
        int frameHeight = 0;
    };
    const Face ok;
    // Make sets RealtimeNotify=1, so the unsharp answer in the first case is reported. The answers
    // left after the success raise nothing. In the unsupported-language case, language_index=2
    // wins over Make's index 1.
    const std::vector<Case> cases = {
        {"three alive results in a row make one success", "LiveCountValid=3\n",
         {{ok}, {ok}, {unsharp}, {ok}, {ok}, {ok}, {ok}},
         {{QUALITY_NOT_SHARP, 0, 0, "Face clarity not passed"}, {26121081, -1, -1, "alive"}}},
        {"a narrow second face is no second face", "OneFaceOnly=1\nFaceMinSize=30\n",
         {{ok, narrow}}, {{26121081, -1, -1, "alive"}}},
        {"two wide faces", "OneFaceOnly=1\nFaceMinSize=30\n", {{ok, wide}},
         {{27000004, 2, 0, "face too many"}}},
        {"centre outside the region", "ROI_X=100\nROI_Y=100\nROI_Width=200\nROI_Height=200\n",
         {{centred}}, {{27000003, 0, 0, "face too near side"}}},
        {"too far left", "FaceSideH=20\n", {{left}}, {{27000001, 0, 0, "face too left"}}},
        {"too far right", "FaceSideH=20\n", {{right}}, {{27000002, 0, 0, "face too right"}}},
        {"too near the top", "FaceSideV=20\n", {{top}}, {{27000003, 0, 0, "face too near side"}}},
        {"a live face beside a fake one", "AllowRealWithFake=0\nOneFaceOnly=0\n", {{ok, fake}},
         {{26121082, 0, 0, "Unalive"}}},
        {"live beside fake allowed", "AllowRealWithFake=1\nOneFaceOnly=0\n", {{ok, fake}},
         {{26121081, -1, -1, "alive"}}},
        {"not alive", "", {{dead}}, {{26121082, 0, 0, "Unalive"}}},
        {"no face", "", {{}}, {{26121086, 0, 0, "vis cam no face"}}},
        {"unsupported language", "language_index=2\n", {{dead}},
         {{26121082, 0, 0, "unsupported language for error"}}},
        // The edges are those of the frame the faces were found on.
        {"right edge of a turned frame", "FaceSideH=20\nRotateAngle=90\n", {{turnedRight}},
         {{27000002, 0, 0, "face too right"}}, 480, 640},
        {"low in a turned frame", "FaceSideV=20\nRotateAngle=90\n", {{turnedLow}},
         {{26121081, -1, -1, "alive"}}, 480, 640},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto cam = Make(c.settings);
        // A 60000 timeout cannot expire during a case, so only answers produce events.
        ASSERT_EQ(cam->LDCam_StartDetecting(60000), VIGIL_OK);
        for (const auto& answer : c.answers) {
            cam->Liveness(answer, LIVENESS_OK, c.frameWidth, c.frameHeight);
        }
        const std::vector<Event> got = cam->Events();
        // ASSERT on the count so the indexing below stays in range.
        ASSERT_EQ(got.size(), c.events.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].code, c.events[i].code);
            if (c.events[i].param1 >= 0) {
                EXPECT_EQ(got[i].param1, c.events[i].param1);
            }
            if (c.events[i].param2 >= 0) {
                EXPECT_EQ(got[i].param2, c.events[i].param2);
            }
            EXPECT_EQ(got[i].text, c.events[i].text);
        }
    }
}

TEST_F(DualResults, DecisionErrorIsUnknownError) {
    auto cam = Make("");
    ASSERT_EQ(cam->LDCam_StartDetecting(60000), VIGIL_OK);
    // The face is alive and passing, so the event comes from the decision error alone.
    cam->Liveness({Face()}, LIVENESS_ERR_FRONTEND);
    const auto got = cam->Events();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].code, 27000000);
    EXPECT_EQ(got[0].text, "unknown error");
}

TEST_F(DualResults, SuccessKeepsTheBestImagesAndStopsDetection) {
    auto cam = Make("LiveCountValid=2\n");
    ASSERT_EQ(cam->LDCam_StartDetecting(60000), VIGIL_OK);
    // Before any success nothing is stored, so even an 8-byte buffer gets VIGIL_ERR_NO_DATA.
    char buf[8];
    int len = 0;
    EXPECT_EQ(cam->LDCam_GetDetectedImage(0, 0, 0, VIGIL_IMG_RAW, buf, sizeof(buf), nullptr, &len),
              VIGIL_ERR_NO_DATA);
    cam->Liveness({Face()});
    cam->Liveness({Face()});
    // With LiveCountValid=2 the second alive answer gives the single event.
    ASSERT_EQ(cam->Events().size(), 1u);
    EXPECT_FALSE(cam->Detecting());
    std::vector<char> frame(640 * 480 * 3);
    VigilFaceRect rect{};
    ASSERT_EQ(cam->LDCam_GetDetectedImage(0, 0, 0, VIGIL_IMG_RAW, frame.data(),
                                          static_cast<int>(frame.size()), &rect, &len),
              VIGIL_OK);
    // The stored colour frame holds Liveness's 0x33 bytes.
    EXPECT_EQ(static_cast<unsigned char>(frame[0]), 0x33);
    EXPECT_GT(rect.width, 0);  // the face, grown by the configured ratio
    std::vector<char> aligned(128 * 128 * 3);
    ASSERT_EQ(cam->LDCam_GetDetectedImage(0, 0, VIGIL_FACE_ALIGNED, VIGIL_IMG_RAW, aligned.data(),
                                          static_cast<int>(aligned.size()), &rect, &len),
              VIGIL_OK);
    // 128 x 128 x 3 = 49152 bytes, though the buffer given could hold more.
    EXPECT_EQ(len, 128 * 128 * 3);  // the detector's crop, no more
    EXPECT_EQ(static_cast<unsigned char>(aligned[100]), 0x5A);
    // Index 1 fetches the stored infrared frame.
    ASSERT_EQ(cam->LDCam_GetDetectedImage(1, 0, 0, VIGIL_IMG_RAW, frame.data(),
                                          static_cast<int>(frame.size()), &rect, &len),
              VIGIL_OK);
    // Answers after the success are not reported.
    cam->Liveness({Face()});
    EXPECT_EQ(cam->Events().size(), 1u);
}

// A detector frame of another size than the camera's, or shorter than its
// size says, is not copied into the best images.
TEST_F(DualResults, BestImageOfAnotherSizeIsRefused) {
    struct Image {
        int width;
        int height;
        int format;
        int shortBy;  // bytes missing from the length
    };
    struct Case {
        const char* name;
        Image colour;
        Image nir;
        int colourResult;
        int nirResult;
    };
    // Matches the 640 x 480 camera from Prime.
    const Image fits{640, 480, DETECTOR_IMAGE_BGR24, 0};
    const Image big{1280, 960, DETECTOR_IMAGE_BGR24, 0};
    // Frames turned a quarter by the rotation setting fit, at their own size.
    const Image turned{480, 640, DETECTOR_IMAGE_BGR24, 0};
    // A refused colour frame leaves both fetches at no data; a refused infrared frame still leaves
    // colour available. A 480 x 480 colour frame matches neither 640 x 480 nor the turned 480 x
    // 640.
    const Case cases[] = {
        {"both fit", fits, fits, VIGIL_OK, VIGIL_OK},
        {"grey infrared fits", fits, {640, 480, DETECTOR_IMAGE_GRAY, 0}, VIGIL_OK, VIGIL_OK},
        {"colour too big", big, fits, VIGIL_ERR_NO_DATA, VIGIL_ERR_NO_DATA},
        {"colour short", {640, 480, DETECTOR_IMAGE_BGR24, 1}, fits, VIGIL_ERR_NO_DATA,
         VIGIL_ERR_NO_DATA},
        {"infrared too big", fits, big, VIGIL_OK, VIGIL_ERR_NO_DATA},
        {"infrared short", fits, {640, 480, DETECTOR_IMAGE_BGR24, 1}, VIGIL_OK, VIGIL_ERR_NO_DATA},
        {"grey infrared short", fits, {640, 480, DETECTOR_IMAGE_GRAY, 1}, VIGIL_OK,
         VIGIL_ERR_NO_DATA},
        {"infrared of another format", fits, {640, 480, DETECTOR_IMAGE_DEPTH16, 0}, VIGIL_OK,
         VIGIL_ERR_NO_DATA},
        {"turned frames", turned, turned, VIGIL_OK, VIGIL_OK},
        {"turned grey infrared", turned, {480, 640, DETECTOR_IMAGE_GRAY, 0}, VIGIL_OK, VIGIL_OK},
        {"colour square, neither way", {480, 480, DETECTOR_IMAGE_BGR24, 0}, fits,
         VIGIL_ERR_NO_DATA, VIGIL_ERR_NO_DATA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto cam = Make("");
        ASSERT_EQ(cam->LDCam_StartDetecting(60000), VIGIL_OK);
        DetectFaceInfo face{};
        face.x = 200;
        face.y = 100;
        face.width = face.height = 100;
        face.quality_code = QUALITY_PASSED;
        FaceLivenessResult result{LIVENESS_ALIVE, 1, 0, 0, 10, 10};
        auto make = [](const Image& im, std::vector<unsigned char>* bytes) {
            // Every format other than BGR24 gets one byte per pixel here, depth16 included.
            const int depth = im.format == DETECTOR_IMAGE_BGR24 ? 3 : 1;
            bytes->assign(static_cast<size_t>(im.width) * im.height * depth, 1);
            // shortBy 1 gives a length of 921599 for a 640 x 480 BGR24 frame, one under what its
            // size needs.
            return DetectorImage{bytes->data(), static_cast<int32_t>(bytes->size()) - im.shortBy,
                                 im.width, im.height, im.format, 0, 0, 1};
        };
        std::vector<unsigned char> colourBytes;
        std::vector<unsigned char> nirBytes;
        DetectorImage colour = make(c.colour, &colourBytes);
        DetectorImage nir = make(c.nir, &nirBytes);
        cam->OnNirLivenessDetectCallback(&colour, &colour, &nir, nullptr, 1, LIVENESS_OK, &face,
                                         &result, 1);
        // The event still arrives when the images are refused.
        ASSERT_EQ(cam->Events().size(), 1u);
        std::vector<char> out(640 * 480 * 3);
        int len = 0;
        EXPECT_EQ(cam->LDCam_GetDetectedImage(0, 0, 0, VIGIL_IMG_RAW, out.data(),
                                              static_cast<int>(out.size()), nullptr, &len),
                  c.colourResult);
        // A whole frame comes back as wide and high as it was stored.
        std::vector<char> bmp(out.size() + 1024);
        VigilFaceRect rect{};
        if (c.colourResult == VIGIL_OK) {
            ASSERT_EQ(cam->LDCam_GetDetectedImage(0, 0, 0, VIGIL_IMG_BMP, bmp.data(),
                                                  static_cast<int>(bmp.size()), &rect, &len),
                      VIGIL_OK);
            // Turned frames come back 480 wide and 640 high.
            EXPECT_EQ(BmpSize(bmp, len), std::make_pair(c.colour.width, c.colour.height));
        }
        EXPECT_EQ(cam->LDCam_GetDetectedImage(1, 0, 0, VIGIL_IMG_RAW, out.data(),
                                              static_cast<int>(out.size()), nullptr, &len),
                  c.nirResult);
        if (c.nirResult == VIGIL_OK) {
            ASSERT_EQ(cam->LDCam_GetDetectedImage(1, 0, 0, VIGIL_IMG_BMP, bmp.data(),
                                                  static_cast<int>(bmp.size()), &rect, &len),
                      VIGIL_OK);
            EXPECT_EQ(BmpSize(bmp, len), std::make_pair(c.nir.width, c.nir.height));
        }
    }
}

TEST_F(DualResults, TimeoutCarriesTheLastCode) {
    struct Case {
        const char* name;
        std::string settings;
        int answerQuality;
        int code;
        std::string text;
    };
    const Case cases[] = {
        {"after a quality failure", "", QUALITY_EYES_CLOSED, QUALITY_EYES_CLOSED, "Eyes closed"},
        {"without any answer", "", 0, 0, "unknown error code"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // RealtimeNotify=0 comes before Make's =1 and wins, so the eyes-closed answer raises no
        // event by itself.
        auto cam = Make("RealtimeNotify=0\n" + c.settings);
        // A 1 timeout lets the deadline pass almost at once while WaitFor polls.
        ASSERT_EQ(cam->LDCam_StartDetecting(1), VIGIL_OK);
        if (c.answerQuality != 0) {
            Face f;
            f.quality = c.answerQuality;
            cam->Liveness({f});
        }
        // Each poll calls Tick, so OnDetect gets to check the deadline.
        ASSERT_TRUE(vigiltest::WaitFor([&] {
            cam->Tick();
            return !cam->Events().empty();
        }));
        const auto got = cam->Events();
        ASSERT_EQ(got.size(), 1u);  // the quality code itself is not a verdict
        EXPECT_EQ(got[0].code, 27000006);
        // param1 is the last code seen, or 0 when there was no answer. The text belongs to that
        // code, so 0 gets the unknown-code text.
        EXPECT_EQ(got[0].param1, c.code);
        EXPECT_EQ(got[0].text, c.text);
        EXPECT_FALSE(cam->Detecting());
    }
}

TEST_F(DualResults, FaceOnlyDetection) {
    Face blurred;
    blurred.quality = QUALITY_NOT_SHARP;
    {
        SCOPED_TRACE("passes then success");
        auto cam = Make("LiveCountValid=2\n");
        ASSERT_EQ(cam->LDCam_StartDetectingFace(60000), VIGIL_OK);
        // Alive, blurred, alive, alive with LiveCountValid=2 gives the blurred report and then one
        // success.
        cam->FaceOnly({Face()});
        cam->FaceOnly({blurred});
        cam->FaceOnly({Face()});
        cam->FaceOnly({Face()});
        const auto got = cam->Events();
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].code, QUALITY_NOT_SHARP);
        EXPECT_EQ(got[1].code, 26121081);
        EXPECT_EQ(got[1].text, "Face Detect OK");
        std::vector<char> frame(640 * 480 * 3);
        int len = 0;
        EXPECT_EQ(cam->LDCam_GetDetectedImage(0, 0, 0, VIGIL_IMG_RAW, frame.data(),
                                              static_cast<int>(frame.size()), nullptr, &len),
                  VIGIL_OK);
        // Face-only frames are 0x44, so this byte shows the stored image came from FaceOnly.
        EXPECT_EQ(static_cast<unsigned char>(frame[5]), 0x44);
    }
    {
        SCOPED_TRACE("no face array: visible camera without face");
        auto cam = Make("");
        ASSERT_EQ(cam->LDCam_StartDetectingFace(60000), VIGIL_OK);
        // A null face array on the infrared dual camera is reported as 26121086.
        cam->FaceOnly({}, true);
        const auto got = cam->Events();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].code, 26121086);
    }
    {
        SCOPED_TRACE("no face array on the combined camera: code 0");
        // The same null array on the other camera type gives code 0 instead.
        auto cam = Make<Probe<CLDCrystalDeroviCam>>("");
        ASSERT_EQ(cam->LDCam_StartDetectingFace(60000), VIGIL_OK);
        cam->FaceOnly({}, true);
        const auto got = cam->Events();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].code, 0);
        EXPECT_EQ(got[0].text, "unknown error code");
    }
}

// A zero timeout reports every code from then on (kept for callers).
TEST_F(DualResults, ZeroTimeoutReportsEveryCode) {
    auto cam = Make("RealtimeNotify=0\n");
    // A zero timeout makes the too-dark code reported even with RealtimeNotify=0.
    ASSERT_EQ(cam->LDCam_StartDetecting(0), VIGIL_OK);
    Face f;
    f.quality = QUALITY_TOO_DARK;
    cam->Liveness({f});
    const auto got = cam->Events();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].code, QUALITY_TOO_DARK);
    // Every other code ends a detection without a timeout.
    EXPECT_FALSE(cam->Detecting());
    // The next LDCam_Init loads the configured value again: a code other
    // than the verdicts is not reported.
    ASSERT_EQ(cam->LDCam_Init(), VIGIL_OK);
    ASSERT_EQ(cam->LDCam_StartDetecting(60000), VIGIL_OK);
    cam->Liveness({f});
    EXPECT_EQ(cam->Events().size(), 1u);
}

TEST(DualEventText, Table) {
    // Language 1 gives the English text; index 0 gives another text for the same code.
    EXPECT_STREQ(vigil::dual::EventText(27000005, 1), "hardware error");
    EXPECT_STREQ(vigil::dual::EventText(27000005, 0), "\xD3\xB2\xBC\xFE\xB4\xED\xCE\xF3");
    // A code missing from the table gets the generic text; index 3 gets the unsupported-language
    // text.
    EXPECT_STREQ(vigil::dual::EventText(12345, 1), "unknown error code");
    EXPECT_STREQ(vigil::dual::EventText(26121081, 3), "unsupported language for error");
}

}  // namespace
