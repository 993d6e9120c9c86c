// The kept images handed to the caller.
#include <gtest/gtest.h>

#include <cstring>

#include "tracer_fakes.h"

namespace tracer_test {
namespace {

// Types 0 to 2 each copy one kept frame's pixels, stage and timestamp into the caller's 320 x 240
// x 3 buffer; key points are counted as 9, but the first one stays zero.
TEST(TracerSamples, KeptImagesAreCopiedByType) {
    Handle handle;
    ScriptedLiveness& live = *handle.parts.liveness;
    live.kept = {KeptFrame({320, 240}, 8, 1111, 1), KeptFrame({320, 240}, 2, 2222, 2), KeptFrame({320, 240}, 16, 3333, 3),
                 vqZazEruvedav::ImageFrame{}};
    live.kept[3].face_rect = cv::Rect(1, 2, 3, 4);
    std::vector<unsigned char> pixels(320 * 240 * 3, 0);

    for (int type = 0; type <= 2; ++type) {
        LivingImageSample sample{};
        sample.data = pixels.data();
        ASSERT_EQ(vqGetLivingImageSample(handle.h, type, &sample), 0) << type;
        const vqZazEruvedav::ImageFrame& k = live.kept[type];
        EXPECT_EQ(sample.width, 320);
        EXPECT_EQ(sample.height, 240);
        EXPECT_EQ(sample.channels, 3);
        EXPECT_EQ(std::memcmp(pixels.data(), k.img.data, pixels.size()), 0) << type;
        EXPECT_EQ(sample.stage, k.stage);
        EXPECT_EQ(sample.timestamp, k.timestamp);
        EXPECT_EQ(sample.keyPointCount, 9);
        EXPECT_FLOAT_EQ(sample.pose[1], 2.0f);
        EXPECT_EQ(sample.faceRect[2], 160);
        EXPECT_EQ(sample.keyPoints[0][0], 0.0f);  // never written
    }

    // An entry without an image leaves the sample but its rectangle.
    LivingImageSample empty{};
    // Type 3 is still in range, even though its entry holds no image.
    empty.data = pixels.data();
    ASSERT_EQ(vqGetLivingImageSample(handle.h, 3, &empty), 0);
    EXPECT_EQ(empty.width, 0);
    EXPECT_EQ(empty.faceRect[3], 4);

    // Types outside 0 to 3 return TRACK_ERR_EMPTY and leave the zeroed sample as it was.
    for (int type : {4, -1}) {
        LivingImageSample sample{};
        EXPECT_EQ(vqGetLivingImageSample(handle.h, type, &sample), TRACK_ERR_EMPTY);
        EXPECT_EQ(sample.faceRect[2], 0);
    }
}

// One tracked frame fills in the best image's values. With no data pointer, the pixels are skipped
// and width stays 0, while the rectangle, a faceId of -1 and the analyser's answers are written;
// the glass answer 2 reads back as sunglasses 1.
TEST(TracerSamples, WithoutABufferOnlyTheBestImagesValuesAreWritten) {
    Handle handle;
    handle.parts.liveness->kept.assign(4, KeptFrame({64, 48}, 8, 10, 4));
    handle.parts.liveness->bestScore = 0.5f;
    handle.parts.analyser->answer.pitch = 7;
    handle.parts.analyser->answer.glass = 2;
    Frame frame(8, 1000);
    TrackedFace face;
    int count, status;
    ASSERT_EQ(vqFaceDetectTrack(handle.h, &frame.image, &face, 1, &count, &status, 0x24), 0);
    LivingImageSample sample{};
    ASSERT_EQ(vqGetLivingImageSample(handle.h, 0, &sample), 0);
    EXPECT_EQ(sample.width, 0);
    EXPECT_EQ(sample.faceRect[0], 16);
    EXPECT_EQ(sample.faceId, -1);
    EXPECT_FLOAT_EQ(sample.quality.pitch, 7);
    EXPECT_FLOAT_EQ(sample.quality.sunglasses, 1);
    EXPECT_FLOAT_EQ(sample.quality.faceConfidence, 0.99f);
}

}  // namespace
}  // namespace tracer_test
