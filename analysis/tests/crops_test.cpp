// The face regions of the attribute modules and their network input images.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "modules/attribute_modules.h"
#include "modules/crops.h"
#include "physiognomy_test_util.h"

namespace {

using namespace vqPhysiognomy;
using Rule = std::function<cv::Rect(const cv::Rect&, const cv::Size&)>;

// One row of the region table: a label printed on failure, the crop rule under test, the face box,
// the image size and the exact region the rule must return.
struct CropCase {
    const char* rule;
    Rule crop;
    cv::Rect face;
    cv::Size image;
    cv::Rect region;
};

// Each row pins a rule's integer result, including regions clipped at an image corner or edge, so
// a change to the rounding or clipping inside a rule shows up as a shifted x, y, width or height
// in one row.
TEST(Crops, RegionsOfTheRules) {
    const cv::Size vga(640, 480);
    const CropCase cases[] = {
        {"face", CropFaceRect, {100, 100, 50, 50}, vga, {100, 100, 50, 50}},
        // 50 * 0.5 * 0.20000004768371582 is a little above 5: 94.9999 truncates.
        {"expanded", CropExpanded, {100, 100, 50, 50}, vga, {94, 94, 60, 60}},
        {"expanded at the corner", CropExpanded, {0, 0, 50, 50}, vga, {0, 0, 60, 60}},
        {"expanded at the far edge", CropExpanded, {600, 440, 40, 40}, vga, {595, 435, 45, 45}},
        {"symmetric", CropSymmetric, {100, 100, 50, 50}, vga, {95, 95, 60, 60}},
        {"symmetric at the corner", CropSymmetric, {0, 0, 50, 50}, vga, {0, 0, 50, 50}},
        {"blackframe", CropBlackframe, {100, 100, 50, 50}, vga, {95, 100, 60, 33}},
        {"blackframe at the right edge", CropBlackframe, {600, 100, 40, 40}, vga, {596, 100, 43, 26}},
        // The top margin is a quarter of the width, the bottom one of the height.
        {"quarter margin", CropQuarterMargin, {100, 100, 50, 50}, vga, {88, 88, 74, 74}},
        {"quarter margin, tall face", CropQuarterMargin, {100, 100, 40, 80}, vga, {90, 90, 60, 110}},
        {"headroom", CropHeadroom, {100, 100, 60, 60}, vga, {70, 32, 120, 96}},
        {"tall", CropTall, {100, 100, 60, 60}, vga, {82, 70, 96, 120}},
        // A face filling the image: shrunk in steps of 5 and 4 (headroom),
        // 4 and 5 (tall), then kept inside.
        {"headroom, whole image", CropHeadroom, {0, 0, 100, 100}, {100, 100}, {2, 0, 95, 75}},
        {"tall, whole image", CropTall, {0, 0, 100, 100}, {100, 100}, {12, 2, 76, 95}},
        {"upper half", CropUpperHalf, {10, 20, 100, 100}, vga, {10, 20, 101, 51}},
        {"lower half", CropLowerHalf, {10, 20, 100, 100}, vga, {10, 70, 101, 51}},
        {"lower half at the bottom", CropLowerHalf, {10, 380, 100, 100}, vga, {10, 430, 101, 50}},
        {"occlusion band", CropOcclusionBand, {100, 100, 50, 50}, vga, {87, 72, 75, 90}},
    };
    // All rows share this one expectation, so the rule label is streamed into the message to say
    // which row failed.
    for (const CropCase& c : cases) {
        EXPECT_EQ(c.crop(c.face, c.image), c.region) << c.rule;
    }
}

// CropPaddedSquare gives a square that may reach past the image, the part of it inside the image,
// and how far it sticks out on each side. In the first case the 100 x 100 face at the origin
// becomes a 140 x 140 square at (-20, -20): 20 pixels hang off the left and top, and the inside
// part is 120 x 120. In the second, 544 + 112 = 656 passes the 640-wide image by 16 on the right.
TEST(Crops, PaddedSquareReachesOutsideTheImage) {
    struct Case {
        cv::Rect face, square, inside;
        int left, top, right, bottom;
    } cases[] = {
        {{0, 0, 100, 100}, {-20, -20, 140, 140}, {0, 0, 120, 120}, 20, 20, 0, 0},
        {{560, 100, 80, 80}, {544, 84, 112, 112}, {544, 84, 96, 112}, 0, 0, 16, 0},
        {{200, 200, 50, 50}, {190, 190, 70, 70}, {190, 190, 70, 70}, 0, 0, 0, 0},
    };
    // Random pixels make any misplaced or shifted copy of the image part fail the exact comparison
    // below.
    cv::Mat image(480, 640, CV_8UC3);
    cv::randu(image, 0, 255);
    for (const Case& c : cases) {
        const PaddedSquare s = CropPaddedSquare(c.face, image.size());
        EXPECT_EQ(s.square, c.square);
        EXPECT_EQ(s.inside, c.inside);
        // The four margins are compared as one vector so a single failure message shows all of
        // them.
        EXPECT_EQ(std::vector<int>({s.left, s.top, s.right, s.bottom}),
                  std::vector<int>({c.left, c.top, c.right, c.bottom}));
        const cv::Mat cut = CutPaddedSquare(image, s);
        ASSERT_EQ(cut.size(), c.square.size());
        // The image part lies where the square meets the image; the padding
        // is blue 127.
        const cv::Rect inCut(s.left, s.top, c.inside.width, c.inside.height);
        // A NORM_INF of zero means every pixel of the image part matches exactly.
        EXPECT_EQ(cv::norm(cut(inCut), image(c.inside), cv::NORM_INF), 0);
        // Padding is probed only on sides that have it: the bottom-left pixel for a left margin,
        // the top-right pixel for a right margin.
        if (s.left > 0) {
            EXPECT_EQ(cut.at<cv::Vec3b>(c.square.height - 1, 0), cv::Vec3b(127, 0, 0));
        }
        if (s.right > 0) {
            EXPECT_EQ(cut.at<cv::Vec3b>(0, c.square.width - 1), cv::Vec3b(127, 0, 0));
        }
    }
}

// The key-point input is what resizing the whole padded square gives, for
// squares within the image, squares padded on any side, and squares up to
// the size that is cut whole.
TEST(Crops, KeyPointInputOfOrdinaryBoxes) {
    cv::Mat image(480, 640, CV_8UC3);
    cv::randu(image, 0, 255);
    const cv::Rect faces[] = {{200, 200, 50, 50}, {100, 60, 300, 300}, {0, 0, 100, 100},
                              {560, 100, 80, 80}, {10, 400, 120, 80},  {0, 0, 640, 480},
                              {0, 300, 640, 2},   {320, 0, 300, 480}};
    for (const cv::Rect& face : faces) {
        const PaddedSquare s = CropPaddedSquare(face, image.size());
        // Every listed face, including the whole image and a strip two pixels tall, must stay
        // within the side that is cut whole, so cutting and then resizing is a valid reference for
        // it.
        ASSERT_LE(s.square.width, kMaxPaddedSide);
        cv::Mat want;
        // A bilinear resize of the full padded cut to 112 x 112 is what PaddedSquareInput must
        // equal pixel for pixel.
        cv::resize(CutPaddedSquare(image, s), want, cv::Size(112, 112), 0, 0, cv::INTER_LINEAR);
        EXPECT_EQ(cv::norm(PaddedSquareInput(image, s, 112), want, cv::NORM_INF), 0) << face;
    }
}

// Every module's input image, made by its own Preprocess.
std::vector<std::pair<std::string, std::unique_ptr<AnalyzeBase>>> AllModules() {
    // The names are the keys of the expected-size table and appear in failure messages; nothing
    // here loads a network, as only Preprocess is called on these modules.
    std::vector<std::pair<std::string, std::unique_ptr<AnalyzeBase>>> m;
    m.emplace_back("age", std::make_unique<AnalyzeAge>());
    m.emplace_back("ageGroup", std::make_unique<AnalyzeAgeGroup>());
    m.emplace_back("glass", std::make_unique<AnalyzeGlass>());
    m.emplace_back("glassSunglass", std::make_unique<AnalyzeGlassSunglass>());
    m.emplace_back("glassBlackframe", std::make_unique<AnalyzeGlassBlackframe>());
    m.emplace_back("gender", std::make_unique<AnalyzeGender>());
    m.emplace_back("emotion", std::make_unique<AnalyzeEmotion>());
    m.emplace_back("hat", std::make_unique<AnalyzeHat>());
    m.emplace_back("procedureMask", std::make_unique<AnalyzeProceduremask>());
    m.emplace_back("faceconfidence", std::make_unique<AnalyzeFaceConfidence>());
    m.emplace_back("occlusion", std::make_unique<AnalyzeOcclusion>());
    m.emplace_back("clarity", std::make_unique<AnalyzeClarity>());
    m.emplace_back("pose", std::make_unique<AnalyzePose>());
    m.emplace_back("skin", std::make_unique<AnalyzeSkin>());
    m.emplace_back("mouthopen", std::make_unique<AnalyzeMouthOpen>());
    m.emplace_back("photoquality", std::make_unique<AnalyzePhotoQuality>());
    m.emplace_back("filter", std::make_unique<AnalyzeFaceFilter>());
    m.emplace_back("motionBlur", std::make_unique<AnalyzeMotionBlur>());
    m.emplace_back("brightness", std::make_unique<AnalyzeBrightness>());
    m.emplace_back("eyesopen", std::make_unique<AnalyzeEyesOpen>());
    m.emplace_back("glassMaskOcclusion", std::make_unique<AnalyzeGlassMaskOcclusion>());
    m.emplace_back("landmark", std::make_unique<AnalyzeLandmark>());
    m.emplace_back("landmarkOcc", std::make_unique<AnalyzeLandmarkOcclusion>());
    return m;
}

// Maps each module name to the size and channel count of its input; it must hold every name
// AllModules returns, since expected.at throws on a missing one.
TEST(Crops, ModuleInputSizes) {
    const std::map<std::string, std::pair<cv::Size, int>> expected = {
        {"age", {{64, 64}, 1}},          {"ageGroup", {{64, 64}, 1}},   {"glass", {{48, 48}, 3}},
        {"glassSunglass", {{32, 32}, 3}}, {"glassBlackframe", {{48, 32}, 3}}, {"gender", {{48, 48}, 3}},
        {"emotion", {{48, 48}, 1}},      {"hat", {{64, 64}, 3}},        {"procedureMask", {{64, 64}, 3}},
        {"faceconfidence", {{32, 32}, 1}}, {"occlusion", {{64, 64}, 3}}, {"clarity", {{32, 32}, 1}},
        {"pose", {{64, 64}, 3}},         {"skin", {{32, 32}, 3}},       {"mouthopen", {{64, 32}, 1}},
        {"photoquality", {{64, 64}, 3}}, {"filter", {{128, 128}, 3}},   {"motionBlur", {{64, 64}, 3}},
        {"brightness", {{64, 64}, 1}},   {"eyesopen", {{128, 64}, 3}},  {"glassMaskOcclusion", {{64, 64}, 3}},
        {"landmark", {{64, 64}, 3}},     {"landmarkOcc", {{64, 64}, 3}},
    };
    cv::Mat image(480, 640, CV_8UC3);
    cv::randu(image, 0, 255);
    for (auto& [name, module] : AllModules()) {
        cv::Mat input;
        // A return of 0 is success; the face box lies well inside the 640 x 480 image, so no
        // clipping is involved.
        ASSERT_EQ(module->Preprocess(image, {200, 150, 120, 140}, input), 0) << name;
        EXPECT_EQ(input.size(), expected.at(name).first) << name;
        EXPECT_EQ(input.channels(), expected.at(name).second) << name;
        // A view into a larger matrix would not be continuous, so each module must hand back an
        // input that is one block of memory.
        EXPECT_TRUE(input.isContinuous()) << name;
    }
}

// Each module's Preprocess is rebuilt here from OpenCV calls and must match to the pixel, which
// fixes the order of colour conversion, cropping, resizing and inner cut.
TEST(Crops, InputImagesFollowTheirSteps) {
    cv::Mat image(480, 640, CV_8UC3);
    cv::randu(image, 0, 255);
    const cv::Rect face(100, 100, 60, 60);
    cv::Mat grey, step, want, got;
    // One grey copy of the whole image serves the modules that convert before they crop.
    cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);

    // Hat: the headroom at 80 x 64, its middle 64 columns.
    cv::resize(image(CropHeadroom(face, image.size())), step, {80, 64}, 0, 0, cv::INTER_LINEAR);
    AnalyzeHat().Preprocess(image, face, got);
    // The middle 64 of 80 columns drops (80 - 64) / 2 = 8 columns on each side.
    EXPECT_EQ(cv::norm(got, step(cv::Rect(8, 0, 64, 64)), cv::NORM_INF), 0);
    // Procedure mask: the tall region at 64 x 80, rows 8 to 71.
    cv::resize(image(CropTall(face, image.size())), step, {64, 80}, 0, 0, cv::INTER_LINEAR);
    AnalyzeProceduremask().Preprocess(image, face, got);
    // The same arithmetic on rows: (80 - 64) / 2 = 8 rows dropped above and below.
    EXPECT_EQ(cv::norm(got, step(cv::Rect(0, 8, 64, 64)), cv::NORM_INF), 0);
    // Clarity converts to grey before resizing, face confidence after.
    cv::resize(grey(face), want, {32, 32}, 0, 0, cv::INTER_LINEAR);
    AnalyzeClarity().Preprocess(image, face, got);
    EXPECT_EQ(cv::norm(got, want, cv::NORM_INF), 0);
    cv::resize(image(face), step, {32, 32}, 0, 0, cv::INTER_LINEAR);
    cv::cvtColor(step, want, cv::COLOR_BGR2GRAY);
    AnalyzeFaceConfidence().Preprocess(image, face, got);
    EXPECT_EQ(cv::norm(got, want, cv::NORM_INF), 0);
    // Brightness: the face at 128 x 128 in grey, its centre 64 x 64.
    cv::resize(grey(face), step, {128, 128}, 0, 0, cv::INTER_LINEAR);
    AnalyzeBrightness().Preprocess(image, face, got);
    // The centre 64 x 64 of a 128 x 128 image starts (128 - 64) / 2 = 32 pixels in on both axes.
    EXPECT_EQ(cv::norm(got, step(cv::Rect(32, 32, 64, 64)), cv::NORM_INF), 0);
    // Motion blur resizes by area, the glass-mask-occlusion net by cubic.
    cv::resize(image(face), want, {64, 64}, 0, 0, cv::INTER_AREA);
    AnalyzeMotionBlur().Preprocess(image, face, got);
    EXPECT_EQ(cv::norm(got, want, cv::NORM_INF), 0);
    cv::resize(image(CropSymmetric(face, image.size())), want, {64, 64}, 0, 0, cv::INTER_CUBIC);
    AnalyzeGlassMaskOcclusion().Preprocess(image, face, got);
    EXPECT_EQ(cv::norm(got, want, cv::NORM_INF), 0);
    // The age modules take the whole aligned face.
    cv::resize(grey, want, {64, 64}, 0, 0, cv::INTER_LINEAR);
    // An empty face box is passed and the expected input is the whole grey image at 64 x 64, so
    // the box plays no part for this module.
    AnalyzeAge().Preprocess(image, {0, 0, 0, 0}, got);
    EXPECT_EQ(cv::norm(got, want, cv::NORM_INF), 0);
}

TEST(Crops, GreyModulesRefuseOtherChannelCounts) {
    // Two channels are neither grey nor three-channel colour; the grey modules answer with
    // kPreprocessRefused rather than throwing.
    const cv::Mat twoChannels(100, 100, CV_8UC2, cv::Scalar(1, 2));
    cv::Mat input;
    EXPECT_EQ(AnalyzeEmotion().Preprocess(twoChannels, {10, 10, 50, 50}, input), kPreprocessRefused);
    EXPECT_EQ(AnalyzeMouthOpen().Preprocess(twoChannels, {10, 10, 50, 50}, input), kPreprocessRefused);
    EXPECT_EQ(AnalyzeAge().Preprocess(twoChannels, {}, input), kPreprocessRefused);
}

// Tiny images and faces filling them: every region stays at least 1 x 1
// inside the image and no module's input step throws.
TEST(Crops, TinyImagesNeverThrow) {
    // All ten crop rules are checked on every tiny image and face.
    const Rule rules[] = {CropFaceRect,  CropExpanded,  CropQuarterMargin, CropBlackframe,   CropHeadroom,
                          CropTall,      CropUpperHalf, CropLowerHalf,     CropSymmetric,    CropOcclusionBand};
    auto modules = AllModules();
    // Sizes go down to 1 x 1; the faces are the whole image, its last pixel and its bottom row.
    for (int w : {1, 2, 3, 7}) {
        for (int h : {1, 2, 5}) {
            const cv::Mat image = physio_test::GreyPicture(w, h, 90);
            const cv::Rect faces[] = {{0, 0, w, h}, {w - 1, h - 1, 1, 1}, {0, h - 1, w, 1}};
            for (const cv::Rect& face : faces) {
                for (const Rule& rule : rules) {
                    const cv::Rect r = rule(face, image.size());
                    EXPECT_GE(r.width, 1);
                    EXPECT_GE(r.height, 1);
                    // Intersecting with the image rectangle leaves the region unchanged only when
                    // it lies wholly inside.
                    EXPECT_EQ(r & cv::Rect(0, 0, w, h), r) << w << "x" << h << " face " << face;
                }
                const PaddedSquare s = CropPaddedSquare(face, image.size());
                // Even when the square is mostly padding, the cut keeps the square's full size.
                EXPECT_EQ(CutPaddedSquare(image, s).size(), s.square.size());
                for (auto& [name, module] : modules) {
                    cv::Mat input;
                    // The inner expectation checks the return code; the outer one catches a throw
                    // so one failing module does not end the loop.
                    EXPECT_NO_THROW(EXPECT_EQ(module->Preprocess(image, face, input), 0) << name) << name;
                    EXPECT_FALSE(input.empty()) << name << " " << w << "x" << h << " face " << face;
                }
            }
        }
    }
}

}  // namespace
