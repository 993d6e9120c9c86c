// ISpotter through libSpotter.so: what the detect-and-track front calls,
// the raw-pixel form, shared detectors and the parameter records.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "spotter/ISpotter.h"
#include "spotter_test_util.h"

using namespace spotter_test;

namespace {

// The one face the bright-square model finds in a 160 x 120 picture; several tests below compare
// their results against the rectangle found for it.
const cv::Rect kSquare(60, 40, 28, 28);

// Device -2 keeps thread counts set before the load, while -1 resets them to 0, as
// ParameterRecords checks.
TYPE_RET_DET_DL LoadBright(ISpotter& s, int device = -1) {
    std::string dir = folder("bright");
    return s.LoadModel(&dir[0], device);
}

TEST(ISpotter, VersionText) {
    ISpotter s;
    EXPECT_STREQ(s.GetVersion(), "face detection version: \n3.14.7.20200522_mnn \nTime: \nFri May 22 18:34:54 2020\n");
}

TEST(ISpotter, FrontCallsLoadDetectAndRefine) {
    ISpotter s;
    EXPECT_TRUE(s.Empty());
    // A null folder is refused with DET_DL_ERR_NET_OUTPUT, not a source error, and leaves the
    // detector empty.
    EXPECT_EQ(s.LoadModel(nullptr, -1), DET_DL_ERR_NET_OUTPUT);
    const cv::Mat img = squares(160, 120, {kSquare});
    cv::Rect_<int> faces[4];
    int count = 4;
    EXPECT_EQ(s.DoDetection(img, faces, count, nullptr, nullptr, {}, false), DET_DL_ERR_NOT_LOADED);
    ASSERT_EQ(LoadBright(s), DET_DL_OK);
    EXPECT_FALSE(s.Empty());
    // count is in and out: the capacity of faces going in, the number written coming out, so it is
    // reset before every call.
    count = 4;
    ASSERT_EQ(s.DoDetection(img, faces, count, nullptr, nullptr, {}, false), DET_DL_OK);
    ASSERT_EQ(count, 1);
    const cv::Rect_<int> found = faces[0];
    // Re-detection inside a tracked rectangle.
    count = 4;
    // The true flag with a rectangle list asks for re-detection inside (58,38,32,32), which
    // encloses kSquare with two pixels to spare on each side; the face must land within 3 pixels
    // of the full search in x.
    ASSERT_EQ(s.DoDetection(img, faces, count, nullptr, nullptr, {cv::Rect_<int>(58, 38, 32, 32)}, true), DET_DL_OK);
    ASSERT_EQ(count, 1);
    EXPECT_LE(std::abs(faces[0].x - found.x), 3);
    count = 4;
    EXPECT_EQ(s.DoDetection(cv::Mat(), faces, count, nullptr, nullptr, {}, false), DET_DL_ERR_BAD_INPUT);
    count = 0;
    // A zero capacity is refused as bad input even with a good image.
    EXPECT_EQ(s.DoDetection(img, faces, count, nullptr, nullptr, {}, false), DET_DL_ERR_BAD_INPUT);

    count = 1;
    float score = 0;
    // With room for one face, this call returns the same rectangle as the full search.
    ASSERT_EQ(s.DoDetectionAtLeastOneReturn(img, faces, count, &score, nullptr), DET_DL_OK);
    EXPECT_EQ(faces[0], found);
    std::vector<std::vector<float>> points;
    // Key points belong to the last detection: one vector per face, each holding ten floats.
    ASSERT_EQ(s.GetKeyPoints(points), DET_DL_OK);
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(points[0].size(), 10u);
    float scores[1];
    int valid[1];
    // GetScore scores rectangles the caller supplies; valid[0] of 1 accepts the rectangle found
    // earlier.
    ASSERT_EQ(s.GetScore(img, &found, 1, scores, valid), DET_DL_OK);
    EXPECT_EQ(valid[0], 1);
}

TEST(ISpotter, RawPixelForm) {
    ISpotter s;
    ASSERT_EQ(LoadBright(s), DET_DL_OK);
    cv::Mat colour = squares(160, 120, {kSquare});
    cv::Mat grey = squares(160, 120, {kSquare}, CV_8UC1);
    RECT_DET_DL faces[4];
    // The -7 sentinel lets memcmp show which slots a call wrote.
    const RECT_DET_DL untouched{-7, -7, -7, -7};
    std::fill(faces, faces + 4, untouched);
    int count = 4;
    // Null data, zero width, negative height, a null output array and zero capacity are each
    // refused as bad input.
    EXPECT_EQ(s.DoDetection(nullptr, 160, 120, true, faces, count, nullptr, nullptr, {}, false), DET_DL_ERR_BAD_INPUT);
    EXPECT_EQ(s.DoDetection(colour.data, 0, 120, true, faces, count, nullptr, nullptr, {}, false), DET_DL_ERR_BAD_INPUT);
    EXPECT_EQ(s.DoDetection(colour.data, 160, -1, true, faces, count, nullptr, nullptr, {}, false), DET_DL_ERR_BAD_INPUT);
    EXPECT_EQ(s.DoDetection(colour.data, 160, 120, true, nullptr, count, nullptr, nullptr, {}, false),
              DET_DL_ERR_BAD_INPUT);
    count = 0;
    EXPECT_EQ(s.DoDetection(colour.data, 160, 120, true, faces, count, nullptr, nullptr, {}, false),
              DET_DL_ERR_BAD_INPUT);
    // A failure writes nothing.
    count = 4;
    // A grey picture only 20 rows high gives DET_DL_ERR_IMAGE_SIZE; count drops to 0 and faces[0]
    // keeps its sentinel.
    EXPECT_EQ(s.DoDetection(grey.data, 160, 20, false, faces, count, nullptr, nullptr, {}, false),
              DET_DL_ERR_IMAGE_SIZE);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(std::memcmp(&faces[0], &untouched, sizeof untouched), 0);

    cv::Rect_<int> want[4];
    int wanted = 4;
    ASSERT_EQ(s.DoDetection(colour, want, wanted, nullptr, nullptr, {}, false), DET_DL_OK);
    ASSERT_EQ(wanted, 1);
    // The colour flag comes from the channel count; both buffers must match the cv::Mat result,
    // score above 0.99, and leave slot 1 unwritten.
    for (cv::Mat* img : {&colour, &grey}) {
        count = 4;
        float score = 0;
        ASSERT_EQ(s.DoDetection(img->data, 160, 120, img->channels() == 3, faces, count, &score, nullptr, {}, false),
                  DET_DL_OK);
        ASSERT_EQ(count, 1);
        EXPECT_EQ((cv::Rect_<int>(faces[0].x, faces[0].y, faces[0].width, faces[0].height)), want[0]);
        EXPECT_GT(score, 0.99f);
        EXPECT_EQ(std::memcmp(&faces[1], &untouched, sizeof untouched), 0);
    }
    count = 4;
    ASSERT_EQ(s.DoDetection(colour.data, 160, 120, true, faces, count, nullptr, nullptr, {{58, 38, 32, 32}}, true),
              DET_DL_OK);
    EXPECT_EQ(count, 1);
}

// Assignment shares one detector, which lives until the last holder goes.
TEST(ISpotter, AssignmentSharesTheDetector) {
    ISpotter a;
    {
        ISpotter b;
        ASSERT_EQ(LoadBright(b, -2), DET_DL_OK);
        ASSERT_TRUE(a.Empty());
        a = b;
        // Self-assignment must keep the shared detector rather than release it.
        a = a;
        EXPECT_FALSE(a.Empty());
    }
    cv::Rect_<int> faces[4];
    int count = 4;
    // a still detects after b has left scope, so the detector outlived b.
    ASSERT_EQ(a.DoDetection(squares(160, 120, {kSquare}), faces, count, nullptr, nullptr, {}, false), DET_DL_OK);
    EXPECT_EQ(count, 1);
    ISpotter c;
    c = a;  // c's own, empty detector goes
    EXPECT_FALSE(c.Empty());
}

// Parameters need a model; thread counts are set before a load.
TEST(ISpotter, ParameterRecords) {
    ISpotter s;
    PARAM_DET_CAS_DL p{};
    EXPECT_EQ(s.GetParam(p), DET_DL_ERR_NOT_LOADED);
    EXPECT_EQ(s.SetParam(p), DET_DL_ERR_NOT_LOADED);
    // Before a load, thread counts of 0, 17 and 1000 are refused; 16 and 2 are accepted.
    PARAM_LOCAL_DET_CAS_DL local{0};
    EXPECT_EQ(s.SetParam(local), DET_DL_ERR_MODEL_PARAM);
    // No stage needs more than 16 workers: each would load a network of its own.
    local.thread_count = 1000;
    EXPECT_EQ(s.SetParam(local), DET_DL_ERR_MODEL_PARAM);
    local.thread_count = 17;
    EXPECT_EQ(s.SetParam(local), DET_DL_ERR_MODEL_PARAM);
    local.thread_count = 16;
    EXPECT_EQ(s.SetParam(local), DET_DL_OK);
    local.thread_count = 2;
    EXPECT_EQ(s.SetParam(local), DET_DL_OK);
    local.thread_count = 0;
    // Read back before any load, the count is the last one accepted.
    ASSERT_EQ(s.GetParam(local), DET_DL_OK);
    EXPECT_EQ(local.thread_count, 2);
    ASSERT_EQ(LoadBright(s, -2), DET_DL_OK);
    ASSERT_EQ(s.GetParam(local), DET_DL_OK);
    EXPECT_EQ(local.thread_count, 2);
    local.thread_count = 4;
    // Once a model is loaded, thread counts can no longer be set.
    EXPECT_EQ(s.SetParam(local), DET_DL_ERR_BAD_PARAM);

    // GetParam leaves reserved as the caller wrote it.
    p.reserved = 77;
    ASSERT_EQ(s.GetParam(p), DET_DL_OK);
    EXPECT_EQ(p.reserved, 77);
    EXPECT_EQ(p.min_size, 30);
    EXPECT_FLOAT_EQ(p.threshold, 0.7f);
    // A scale factor above 1 is stored as its reciprocal, 1 / 1.41 ≈ 0.709, while stride stays the
    // model's 2 whatever is passed.
    p.scale_factor = 1.41f;
    p.stride = 4;
    ASSERT_EQ(s.SetParam(p), DET_DL_OK);
    PARAM_DET_CAS_DL now{};
    ASSERT_EQ(s.GetParam(now), DET_DL_OK);
    EXPECT_NEAR(now.scale_factor, 0.709f, 0.001f);
    EXPECT_FLOAT_EQ(now.stride, 2.0f);
    // A threshold of 1.0 is refused.
    p.threshold = 1.0f;
    EXPECT_EQ(s.SetParam(p), DET_DL_ERR_BAD_PARAM);

    // Reloading with device -1 resets the thread counts to 0.
    ASSERT_EQ(LoadBright(s, -1), DET_DL_OK);
    ASSERT_EQ(s.GetParam(local), DET_DL_OK);
    EXPECT_EQ(local.thread_count, 0);
}

TEST(ISpotter, ModelRecordInMemory) {
    Record r;
    // Words in order: public count 6, net count 2, netnum 3, stride 2.0, cellsize 12, three flag
    // words, then a threshold and batch per stage, then each network as a length word followed by
    // its bytes.
    r.word(6).word(2).word(3).real(2.0f).word(12).word(1).word(0).word(0);
    const float thresholds[] = {0.6f, 0.7f, 0.7f};
    for (float t : thresholds) r.real(t).word(64);
    for (const char* n : {"net1.mnn", "net2.mnn", "net3.mnn"}) {
        const std::vector<unsigned char> pkg = readBytes(folder("bright") + "/" + n);
        r.word(static_cast<int32_t>(pkg.size())).raw(pkg);
    }
    ISpotter s;
    EXPECT_EQ(s.ModelLoad(nullptr, -1), DET_DL_ERR_MODEL_SOURCE);
    // One byte short is refused as a parameter error and leaves the detector empty.
    EXPECT_EQ(s.ModelLoad(r.bytes.data(), r.bytes.size() - 1, -1), DET_DL_ERR_MODEL_PARAM);
    EXPECT_TRUE(s.Empty());
    ASSERT_EQ(s.ModelLoad(r.bytes.data(), r.bytes.size(), -1), DET_DL_OK);
    cv::Rect_<int> faces[4];
    int count = 4;
    ASSERT_EQ(s.DoDetection(squares(160, 120, {kSquare}), faces, count, nullptr, nullptr, {}, false), DET_DL_OK);
    EXPECT_EQ(count, 1);
    // This form takes no size, so the lengths inside the record bound the read; the load succeeds
    // and the detector stays loaded.
    ASSERT_EQ(s.ModelLoad(r.bytes.data(), -2, "not read"), DET_DL_OK);
    EXPECT_FALSE(s.Empty());
}

}  // namespace
