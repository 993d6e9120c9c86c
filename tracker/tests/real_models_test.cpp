// The library itself over the system's generated test models: the cascade
// that takes a bright square for a face, the analysis container whose
// networks answer constants, and the action-liveness package whose eye and
// mouth nets read brightness. The drawn person is the one tracer_cli uses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tracer/Tracer.h"
#include "tracer_scene.h"

namespace {

struct Models {
    void* h = nullptr;
    int err = -1;
    Models() {
        h = vqCreateDetector(&err, 0, TRACER_DETECTOR_MODEL, nullptr, nullptr, TRACER_QUALITY_MODEL,
                             TRACER_LIVENESS_MODEL, -1);
        for (const tracer_scene::Setting& s : tracer_scene::SceneParams()) EXPECT_EQ(vqSetParam(h, s.key, s.value), 0);
    }
    ~Models() { vqReleaseDetector(&h); }
};

struct FrameResult {
    int rc, faces, status;
    TrackedFace face;
};

FrameResult push(void* h, const tracer_scene::Look& look, int stage, int64_t time) {
    cv::Mat pixels = tracer_scene::Draw(look);
    InputImage image{};
    image.data = pixels.data;
    image.width = pixels.cols;
    image.height = pixels.rows;
    image.format = TRACK_FORMAT_BGR;
    image.stage = stage;
    image.timestamp = time;
    image.lightR = image.lightG = image.lightB = -1;
    image.lightValue = -1;
    FrameResult r{};
    r.rc = vqFaceDetectTrack(h, &image, &r.face, 1, &r.faces, &r.status, 0x24);
    return r;
}

void checkFirst(const FrameResult& first) {
    // The analysis networks answer constants; the face's record carries
    // them, and nine key points picked from the 106 of the key-point net.
    const FaceQuality& q = first.face.quality;
    EXPECT_FLOAT_EQ(q.pitch, 10);
    EXPECT_FLOAT_EQ(q.yaw, -15);
    EXPECT_FLOAT_EQ(q.roll, 5);
    EXPECT_FLOAT_EQ(first.face.yaw, -15);
    EXPECT_NEAR(q.skin, 0.6, 1e-5);
    EXPECT_NEAR(q.faceConfidence, 0.95, 1e-5);
    EXPECT_NEAR(q.clarity, 0.875, 1e-3);  // the motion-blur score
    EXPECT_NEAR(q.occlusion, 0.05, 1e-5);
    EXPECT_GT(q.brightness, 0.8f);
    const int* r = first.face.rect;
    for (int k = 0; k < 9; ++k) {
        EXPECT_GE(first.face.keyPoints[k][0], r[0] - r[2]) << k;
        EXPECT_LE(first.face.keyPoints[k][0], r[0] + 2 * r[2]) << k;
    }
    EXPECT_NE(first.face.keyPoints[0][0], first.face.keyPoints[5][0]);
}

TEST(TracerRealModels, DrawnPersonPassesPrepareAndBlink) {
    Models m;
    ASSERT_EQ(m.err, 0);
    ASSERT_NE(m.h, nullptr);
    const std::string version = vqGetVersionInfo(m.h);
    EXPECT_NE(version.find("Liveness Version: 7.3.0.20211217\n"), std::string::npos) << version;
    EXPECT_NE(version.find("face detection version: "), std::string::npos);
    EXPECT_NE(version.find("QUALITY VERSION: 1.4.1.20210705_pose0414"), std::string::npos);

    int64_t time = 1000;
    for (int stage : {1, 8}) {
        int last = -1;
        for (const tracer_scene::Look& look : tracer_scene::StageScript(stage, 0)) {
            const FrameResult r = push(m.h, look, stage, time += 40);
            ASSERT_EQ(r.rc, 0) << "stage " << stage;
            ASSERT_EQ(r.faces, 1) << "stage " << stage;
            EXPECT_EQ(r.face.valid, 1);
            EXPECT_EQ(r.face.keyPointCount, 9);
            if (stage == 1 && last == -1) checkFirst(r);
            last = r.status;
        }
        EXPECT_EQ(last, 1) << "stage " << stage;
    }

    // The best image has the frame's size; the caller sizes its buffer so.
    std::vector<unsigned char> pixels(640 * 480 * 3);
    LivingImageSample sample{};
    sample.data = pixels.data();
    ASSERT_EQ(vqGetLivingImageSample(m.h, 0, &sample), 0);
    EXPECT_EQ(sample.width, 640);
    EXPECT_EQ(sample.height, 480);
    EXPECT_GT(sample.faceRect[2], 60);
    float confidence = -1;
    vqVerifyBestImg(m.h, &confidence);
    EXPECT_GE(confidence, 0.0f);
    EXPECT_LE(confidence, 1.0f);
}

}  // namespace
