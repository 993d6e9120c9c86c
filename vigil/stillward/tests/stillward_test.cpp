// The single-image liveness library on generated two-class nets: the
// verdict by the documented threshold, and refusals of bad text, pictures
// and models.
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <string>
#include <vector>

#include "bedrock/vq_codec.h"
#include "stillward/stillward.h"

namespace {

// The trailing slash exercises Init's slash stripping before the package name is added.
std::string Folder(const char* name) { return std::string(STILLWARD_TEST_MODELS) + "/" + name + "/modelV0702/"; }

// Builds an 80 x 60 picture of a single grey level, JPEG-encoded and then base64-encoded.
std::string Base64Jpeg(int grey) {
    cv::Mat img(60, 80, CV_8UC3, cv::Scalar::all(grey));
    std::vector<unsigned char> jpeg;
    cv::imencode(".jpg", img, jpeg);
    return vqBase64Encode_stds(jpeg.data(), static_cast<int>(jpeg.size()));
}

TEST(Stillward, Verdicts) {
    struct Case {
        const char* model;
        int grey;
        int type;
    };
    // "real" and "attack" are expected to give one verdict for the same grey, while "bright" is
    // expected to flip with brightness.
    const Case cases[] = {
        {"real", 100, STILLWARD_TYPE_REAL},     {"attack", 100, STILLWARD_TYPE_ATTACK},
        {"bright", 220, STILLWARD_TYPE_REAL},   {"bright", 30, STILLWARD_TYPE_ATTACK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " " + std::to_string(c.grey));
        void* h = nullptr;
        // Device -1 selects the CPU.
        ASSERT_EQ(Stillward_InitThreads(1, Folder(c.model).c_str(), 1144, -1, &h), STILLWARD_OK);
        int type = 0;
        EXPECT_EQ(Stillward_DetectLiveness4Img(h, Base64Jpeg(c.grey).c_str(), "txt.log", 0, &type), STILLWARD_OK);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(Stillward_FreeThreads(&h), STILLWARD_OK);
        EXPECT_EQ(h, nullptr);
    }
}

TEST(Stillward, Refusals) {
    // Starts non-null so the test can see the failed Init reset it.
    void* h = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(Stillward_InitThreads(1, Folder("oneclass").c_str(), 0, -1, &h), STILLWARD_ERR_MODEL);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(Stillward_InitThreads(1, "/no/such/folder", 0, -1, &h), STILLWARD_ERR_MODEL);
    EXPECT_EQ(Stillward_InitThreads(1, nullptr, 0, -1, &h), STILLWARD_ERR_ARGUMENT);
    // A thread count of 0 is accepted and raised to 1.
    ASSERT_EQ(Stillward_InitThreads(0, Folder("real").c_str(), 0, -1, &h), STILLWARD_OK);
    const std::string notJpeg = vqBase64Encode_stds(reinterpret_cast<const unsigned char*>("hello"), 5);
    // Empty text, text that is not base64, and valid base64 of bytes that are not an image.
    const char* texts[] = {"", "!!not base64!!", notJpeg.c_str()};
    for (const char* t : texts) {
        SCOPED_TRACE(t);
        int type = 7;
        EXPECT_NE(Stillward_DetectLiveness4Img(h, t, "txt.log", 0, &type), STILLWARD_OK);
        // A refusal must leave the caller's type untouched.
        EXPECT_EQ(type, 7);
    }
    int type = 0;
    EXPECT_EQ(Stillward_DetectLiveness4Img(nullptr, Base64Jpeg(1).c_str(), nullptr, 0, &type), STILLWARD_ERR_ARGUMENT);
    EXPECT_EQ(Stillward_DetectLiveness4Img(h, nullptr, nullptr, 0, &type), STILLWARD_ERR_ARGUMENT);
    EXPECT_STRNE(Stillward_GetVersion(), "");
    Stillward_FreeThreads(&h);
    // A null pointer-to-handle is refused rather than dereferenced.
    EXPECT_EQ(Stillward_FreeThreads(nullptr), STILLWARD_ERR_ARGUMENT);
}

}  // namespace
