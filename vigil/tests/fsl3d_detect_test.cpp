// The 3D camera's detection step on its own: records fed to OnDetect as the
// detecting thread hands them over, with the command channel going to a
// property port that counts the arming commands. What raises the verdict,
// what only records a code, the best face, the face rectangle, and the
// re-arming of continuous detection.

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "fsl3d_cam.h"
#include "fsl3d_channel.h"
#include "fsl3d_frames.h"
#include "vigil/vigil.h"

namespace {

using fsl3dtest::Bytes;
using fsl3dtest::FrameWithRecord;
using fsl3dtest::Record;
using fsl3dtest::SmallJpeg;

// Acknowledges every packet; counts the arming commands (tag 36).
class ArmCounter : public vigil::fsl3d::PropertyPort {
public:
    int Set(int, long value, long) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_words.push_back(value);
        const size_t n = m_words.size();
        // The eighth word of a packet is its tag.
        if (n >= 8 && m_words[n - 8] == 0x5555 && m_words[n - 7] == 0xAAAA &&
            m_words[n - 6] == 0xEEEE && m_words[n - 5] == 0x5555 && value == 36) {
            ++m_arms;
        }
        return APERTURE_OK;
    }
    int Get(int prop, long* value, long* flags) override {
        *flags = APERTURE_PROP_FLAG_MANUAL;
        *value = prop == PROP_SATURATION ? 0x6666 : 36;
        return APERTURE_OK;
    }
    int Arms() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_arms;
    }

private:
    std::mutex m_mutex;
    std::vector<long> m_words;
    int m_arms = 0;
};

struct Event {
    int code;
    int param1;
};

class ProbeCam : public CLDFSL3DCam {
public:
    ProbeCam() {
        auto port = std::make_unique<ArmCounter>();
        arms = port.get();
        m_channel.Attach(std::move(port));
        m_videoStarted = 1;  // as after Vigil_StartVideo: detection may start
        LDCam_SetEventCallback(&ProbeCam::OnEvent, this);
    }
    ~ProbeCam() override { m_videoStarted = 0; }

    // One frame through the detection step, as the detecting thread gives it.
    void Feed(const Bytes& frame) {
        vigil::FrameSet set;
        set.images[0].data = const_cast<uint8_t*>(frame.data());
        set.images[0].length = static_cast<int>(frame.size());
        set.images[0].format = 4;
        OnDetect(&set);
        set.images[0].data = nullptr;  // the test's buffer, not the set's
    }
    void Tick() { OnDetect(nullptr); }
    // Past any elapsed time, also one of 0 ms on a fast run.
    void Expire() { m_detectTimeout = -1; }

    std::vector<Event> events;
    ArmCounter* arms;
    // Runs inside the event callback, as a caller's code would.
    std::function<void()> inCallback;

    using CLDFSL3DCam::m_faceRect;
    using CLDFSL3DCam::m_faceRectValid;
    using CLDFSL3DCam::m_start_detecting;

private:
    static int OnEvent(void* user, int code, VigilEventInfo* info) {
        ProbeCam* self = static_cast<ProbeCam*>(user);
        self->events.push_back({code, info->param1});
        if (self->inCallback) self->inCallback();
        return 0;
    }
};

int DetectedImage(ProbeCam& cam, std::vector<char>* out, VigilFaceRect* rect) {
    out->assign(70000, 0);
    int len = 0;
    const int ret = cam.LDCam_GetDetectedImage(0, 0, 0, VIGIL_IMG_JPEG, out->data(),
                                               static_cast<int>(out->size()), rect, &len);
    out->resize(ret == VIGIL_OK ? static_cast<size_t>(len) : 0);
    return ret;
}

TEST(Fsl3dDetect, WhatARecordRaises) {
    const Bytes face = SmallJpeg(40, 30);
    Bytes broken = face;
    broken.resize(face.size() / 2);
    struct Case {
        const char* name;
        Bytes record;
        bool started;
        int event;      // 0: none
        int image;      // result of Vigil_GetDetectedImage afterwards
        int lastCode;   // param1 of the timeout that follows
    };
    const Case cases[] = {
        {"live, tag 36", Record(1, 5, 5, 20, 20, 36, 26000, face), true, VIGIL_EVENT_LIVE,
         VIGIL_OK, 0},
        {"live, tag 32", Record(1, 5, 5, 20, 20, 32, 26000, face), true, VIGIL_EVENT_LIVE,
         VIGIL_OK, 0},
        {"live whose picture runs past the record",
         Record(1, 5, 5, 20, 20, 36, 26000, face, 60000), true, VIGIL_EVENT_LIVE,
         VIGIL_ERR_NO_DATA, 0},
        {"live whose picture does not decode", Record(1, 5, 5, 20, 20, 36, 26000, broken), true,
         VIGIL_EVENT_LIVE, VIGIL_ERR_NO_DATA, 0},
        {"not live", Record(1, 5, 5, 20, 20, 36, 1, Bytes()), true, 0, VIGIL_ERR_NO_DATA, 1},
        {"no verdict tag", Record(1, 5, 5, 20, 20, 35, 26000, face), true, 0, VIGIL_ERR_NO_DATA, 0},
        {"no face", Record(0, 0, 0, 0, 0, 36, 26000, face), true, 0, VIGIL_ERR_NO_DATA, 0},
        {"detection not started", Record(1, 5, 5, 20, 20, 36, 26000, face), false, 0,
         VIGIL_ERR_NO_DATA, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProbeCam cam;
        if (c.started) {
            ASSERT_EQ(cam.LDCam_StartDetecting(60000), VIGIL_OK);
            EXPECT_EQ(cam.arms->Arms(), 1);
        }
        cam.Feed(FrameWithRecord(c.record));
        if (c.event) {
            ASSERT_EQ(cam.events.size(), 1u);
            EXPECT_EQ(cam.events[0].code, c.event);
            EXPECT_GE(cam.events[0].param1, 0);
            EXPECT_EQ(cam.m_start_detecting, 0);  // a verdict ends the detection
        } else {
            EXPECT_TRUE(cam.events.empty());
        }
        std::vector<char> jpeg;
        VigilFaceRect rect{};
        EXPECT_EQ(DetectedImage(cam, &jpeg, &rect), c.image);
        if (c.image == VIGIL_OK) {
            EXPECT_EQ(Bytes(jpeg.begin(), jpeg.end()), face);
            EXPECT_EQ(rect.width, 40);
            EXPECT_EQ(rect.height, 30);
        }
        if (c.lastCode >= 0 && !c.event) {
            cam.Expire();
            cam.Tick();
            ASSERT_EQ(cam.events.size(), 1u);
            EXPECT_EQ(cam.events[0].code, VIGIL_EVENT_TIMEOUT);
            EXPECT_EQ(cam.events[0].param1, c.lastCode);
        }
    }
}

TEST(Fsl3dDetect, ContinuousDetectionReArmsOnTheSecondFrameWithoutAVerdict) {
    ProbeCam cam;
    const Bytes live = FrameWithRecord(Record(1, 5, 5, 20, 20, 36, 26000, SmallJpeg(24, 24)));
    const Bytes plain = FrameWithRecord(Record(1, 5, 5, 20, 20, 0, 0, Bytes()));
    ASSERT_EQ(cam.LDCam_StartDetecting(VIGIL_DETECT_CONTINUOUS), VIGIL_OK);
    ASSERT_EQ(cam.arms->Arms(), 1);
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        cam.Feed(live);
        EXPECT_EQ(cam.events.size(), static_cast<size_t>(run + 1));
        EXPECT_EQ(cam.m_start_detecting, 1);
        cam.Feed(plain);
        EXPECT_EQ(cam.arms->Arms(), run + 1);
        cam.Feed(plain);
        EXPECT_EQ(cam.arms->Arms(), run + 2);  // armed again
        cam.Feed(plain);
        EXPECT_EQ(cam.arms->Arms(), run + 2);
    }
    for (const Event& e : cam.events) EXPECT_EQ(e.code, VIGIL_EVENT_LIVE);
}

TEST(Fsl3dDetect, EventCallbackReadsTheBestFaceAndStartsAgain) {
    // A caller that reads the best face of the verdict and starts the next
    // run from its event callback, on the detecting thread.
    ProbeCam cam;
    const Bytes face = SmallJpeg(24, 24);
    int imageResult = 1;
    size_t imageBytes = 0;
    int restarted = 1;
    cam.inCallback = [&] {
        std::vector<char> jpeg;
        VigilFaceRect rect{};
        imageResult = DetectedImage(cam, &jpeg, &rect);
        imageBytes = jpeg.size();
        restarted = cam.LDCam_StartDetecting(60000);
    };
    ASSERT_EQ(cam.LDCam_StartDetecting(60000), VIGIL_OK);
    cam.Feed(FrameWithRecord(Record(1, 5, 5, 20, 20, 36, 26000, face)));
    ASSERT_EQ(cam.events.size(), 1u);
    EXPECT_EQ(imageResult, VIGIL_OK);
    EXPECT_EQ(imageBytes, face.size());
    EXPECT_EQ(restarted, VIGIL_OK);
    EXPECT_EQ(cam.arms->Arms(), 2);
    EXPECT_EQ(cam.m_start_detecting, 1);  // the new run goes on
}

TEST(Fsl3dDetect, FaceRectangleFollowsTheRecords) {
    ProbeCam cam;
    cam.Feed(FrameWithRecord(Record(1, 10, 20, 30, 40, 0, 0, Bytes())));
    EXPECT_EQ(cam.m_faceRectValid, 1);
    EXPECT_EQ(cam.m_faceRect.left, 10);
    EXPECT_EQ(cam.m_faceRect.top, 20);
    EXPECT_EQ(cam.m_faceRect.right, 40);
    EXPECT_EQ(cam.m_faceRect.bottom, 60);
    // Sizes from the device that would overflow a sum stay bounded.
    cam.Feed(FrameWithRecord(Record(1, 0x7FFFFFF0, -5, 0x7FFFFFF0, -0x7FFFFFF0, 0, 0, Bytes())));
    EXPECT_EQ(cam.m_faceRectValid, 1);
    EXPECT_LE(cam.m_faceRect.right, 1000000);
    EXPECT_GE(cam.m_faceRect.bottom, -1000000);
    cam.Feed(FrameWithRecord(Record(0, 10, 20, 30, 40, 0, 0, Bytes())));
    EXPECT_EQ(cam.m_faceRectValid, 0);
    // A frame that is no JPEG changes nothing.
    cam.Feed(FrameWithRecord(Record(1, 10, 20, 30, 40, 0, 0, Bytes())));
    cam.Feed(Bytes{0x00, 0x01, 0x02});
    EXPECT_EQ(cam.m_faceRectValid, 1);
}

}  // namespace
