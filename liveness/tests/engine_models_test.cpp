// The engine over the module's real components and the generated model tree
// (scripts/gen_prism_models.py): loading in every mode, then detection,
// alignment and features on a drawn picture.

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "engine/liveness_engine.h"
#include "prism/prism_api.h"

using namespace varnoq_frontend_detect_liveness_module;

namespace {

const std::string kModels = PRISM_ENGINE_MODELS;

int Init(CLivenessEngine& engine, int mode) {
    const std::string config = kModels + "/config_mode" + std::to_string(mode) + ".xml";
    const char* liveness[] = {nullptr, "silent.stlwrd", "nir.bin", "image.bin"};
    const std::string live = liveness[mode] ? kModels + "/" + liveness[mode] : std::string();
    return engine.InitModel(0, mode, config.c_str(), (kModels + "/detect").c_str(), (kModels + "/keypoint.syn").c_str(),
                            (kModels + "/quality.bin").c_str(), liveness[mode] ? live.c_str() : nullptr,
                            (kModels + "/recog/recog.xml").c_str());
}

// The detector's "face": a white square on black.
cv::Mat Square(const cv::Rect& square) {
    cv::Mat image(480, 640, CV_8UC3, cv::Scalar(0, 0, 0));
    image(square).setTo(cv::Scalar(255, 255, 255));
    return image;
}

}  // namespace

TEST(EngineModels, EveryModeLoads) {
    for (int mode = 0; mode < 4; ++mode) {
        SCOPED_TRACE(mode);
        CLivenessEngine engine;
        EXPECT_EQ(Init(engine, mode), LIVENESS_OK);
        EXPECT_EQ(engine.GetVersionText(),
                  "PrismKit Version: 3.4.1.202103010m\nlibVqNirLivDet version: 5.3.0.20200924\n"
                  "DidoRezurada Version: 2.1.0.20200727");
        EXPECT_EQ(engine.Release(), LIVENESS_OK);
    }
}

TEST(EngineModels, MissingPartsAnswerTheirCodes) {
    CLivenessEngine engine;
    const std::string config = kModels + "/config_mode2.xml";
    EXPECT_EQ(engine.InitModel(0, 2, config.c_str(), (kModels + "/none").c_str(), (kModels + "/keypoint.syn").c_str(),
                               (kModels + "/quality.bin").c_str(), (kModels + "/nir.bin").c_str(), nullptr),
              LIVENESS_ERR_RECOG_HANDLE);  // the enhance features live beside the cascade
    CLivenessEngine second;
    EXPECT_EQ(second.InitModel(0, 2, config.c_str(), (kModels + "/detect").c_str(), (kModels + "/none.syn").c_str(),
                               (kModels + "/quality.bin").c_str(), (kModels + "/nir.bin").c_str(), nullptr),
              LIVENESS_ERR_KEYPOINT_MODEL);
    CLivenessEngine third;
    EXPECT_EQ(third.InitModel(0, 2, config.c_str(), (kModels + "/detect").c_str(), (kModels + "/keypoint.syn").c_str(),
                              (kModels + "/none.bin").c_str(), (kModels + "/nir.bin").c_str(), nullptr),
              LIVENESS_ERR_QUALITY_MODEL);
    CLivenessEngine fourth;
    EXPECT_EQ(fourth.InitModel(0, 2, config.c_str(), (kModels + "/detect").c_str(), (kModels + "/keypoint.syn").c_str(),
                               (kModels + "/quality.bin").c_str(), config.c_str(), nullptr),
              LIVENESS_ERR_CONFIG);  // not a model file
}

// At the default search level four frames of five search only around the
// last face: a face that stays still keeps the box the whole-frame search
// gave it, so that its infrared box still matches.
TEST(EngineModels, RegionalSearchKeepsAStillFace) {
    CLivenessEngine engine;
    ASSERT_EQ(Init(engine, 2), LIVENESS_OK);
    ASSERT_EQ(engine.Param().perform_level, 5);
    const cv::Mat image = Square(cv::Rect(280, 200, 80, 80));
    std::vector<cv::Rect> previous;
    cv::Rect first;
    for (int frame = 0; frame < 10; ++frame) {
        SCOPED_TRACE(frame);
        int n = 0;
        std::vector<cv::Rect> faces;
        std::vector<int> ids;
        std::vector<FaceQualityRecord> quality;
        ASSERT_EQ(engine.DoDetection(&n, faces, previous, ids, quality, image, cv::Mat(), engine.Param()), LIVENESS_OK);
        ASSERT_EQ(n, 1);
        if (frame == 0) first = faces[0];
        EXPECT_EQ(faces[0], first);
    }
}

TEST(EngineModels, DetectsAlignsAndComparesADrawnFace) {
    CLivenessEngine engine;
    ASSERT_EQ(Init(engine, 2), LIVENESS_OK);
    const cv::Rect square(280, 200, 80, 80);
    const cv::Mat image = Square(square);

    // The test cascade finds several windows on the square; the largest comes first.
    DetectFaceRect rects[1];
    int count = 1;
    ASSERT_EQ(engine.DetectFaceAlone(&count, rects, image), LIVENESS_OK);
    ASSERT_EQ(count, 1);
    const cv::Rect found(rects[0].x, rects[0].y, rects[0].width, rects[0].height);
    EXPECT_GT((found & square).area(), square.area() / 2);

    int n = 0;
    std::vector<cv::Rect> faces, previous;
    std::vector<int> ids;
    std::vector<FaceQualityRecord> quality;
    ASSERT_EQ(engine.DoDetection(&n, faces, previous, ids, quality, image, cv::Mat(), engine.Param()), LIVENESS_OK);
    ASSERT_EQ(n, 1);
    EXPECT_FLOAT_EQ(quality[0].confidence, 0.95f);  // the analysis networks answer constants
    EXPECT_EQ(ids, (std::vector<int>{-1}));          // a track is born after a few frames

    std::vector<float> points;
    cv::Mat aligned;
    ASSERT_EQ(engine.KeypointAlign(points, aligned, image, faces[0]), LIVENESS_OK);
    EXPECT_EQ(points.size(), 10u);
    ASSERT_EQ(aligned.size(), cv::Size(128, 128));

    // The analysis networks' constants pass every configured check.
    std::vector<int> codes;
    ASSERT_EQ(engine.GetQuality4Liveness(faces, {}, quality, codes, 1.0f, image, engine.Param()), LIVENESS_OK);
    EXPECT_EQ(codes, (std::vector<int>{QUALITY_PASSED}));
    EXPECT_FLOAT_EQ(quality[0].yaw, -15.0f);
    EXPECT_FLOAT_EQ(quality[0].roll, -5.0f);

    // The same picture in infrared: the NIR networks' constants say alive.
    EngineFrame colour, ir;
    colour.image = colour.detect_image = image;
    colour.timestamp = ir.timestamp = 3;
    colour.faces = faces;
    colour.quality = quality;
    colour.quality_codes = codes;
    cv::cvtColor(image, ir.image, cv::COLOR_BGR2GRAY);
    ir.detect_image = ir.image;
    int ir_count = 0;
    ASSERT_EQ(
        engine.DoDetectionIr(&ir_count, ir.faces, ir.quality, ir.quality_codes, faces, ir.detect_image, engine.Param()),
        LIVENESS_OK);
    ASSERT_EQ(engine.GetNirResult(colour, ir), LIVENESS_OK);
    std::vector<FaceLivenessResult> results;
    ASSERT_EQ(engine.DecideLiveness(colour, &ir, nullptr, results, engine.Param()), LIVENESS_OK);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].code, LIVENESS_ALIVE);
    EXPECT_GT(results[0].score, 0.5f);

    const int length = engine.RecognitionFeatureLength();
    ASSERT_GT(length, 0);
    std::vector<unsigned char> feature(static_cast<size_t>(length));
    int room = length;
    ASSERT_EQ(engine.FaceFeature(&aligned, feature.data(), &room, 1), LIVENESS_OK);
    EXPECT_EQ(room, length);
    float score = 0;
    ASSERT_EQ(engine.CompareFeature(feature.data(), length, 1, feature.data(), length, 1, &score), LIVENESS_OK);
    EXPECT_GT(score, 0.0f);
}

// Features descriptions that would stop the parser: one hides 50,000 levels
// behind a zero byte, which the parser steps over inside a UTF-8 sequence;
// one holds an element with 100,000 empty attributes, each of which the
// parser compares with every earlier one (79 seconds before the answer).
// As the recognition file and as the detect folder's description, each is
// refused at once and nothing else goes.
TEST(EngineModels, DescriptionsThatWouldStopTheParserAreRefused) {
    using namespace std::string_literals;
    std::string deep = "<?xml version=\"1.0\"?><a>\xF0\0xx"s;
    for (int i = 0; i < 50000; ++i) deep += "<a>";
    std::string wide = "<?xml version=\"1.0\"?><ModelType>modelp</ModelType><VERSION>1</VERSION><Varnoq><a";
    for (int i = 0; i < 100000; ++i) wide += " a" + std::to_string(i) + "=''";
    wide += "/></Varnoq>";
    const std::string config = kModels + "/config_mode2.xml", keypoint = kModels + "/keypoint.syn",
                      quality = kModels + "/quality.bin", nir = kModels + "/nir.bin";
    for (const std::string& text : {deep, wide}) {
        SCOPED_TRACE(text.substr(0, 48));
        char pattern[] = "/tmp/prism_models_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        const std::string dir = pattern;
        std::ofstream(dir + "/recog.xml", std::ios::binary) << text;
        std::ofstream(dir + "/VQR_Config3.0_1_1.xml", std::ios::binary) << text;
        const struct {
            const char* what;
            std::string detect, recog;
            int code;
        } cases[] = {
            {"recognition file", kModels + "/detect", dir + "/recog.xml", LIVENESS_ERR_RECOG_HANDLE},
            {"detect folder's description", dir, kModels + "/recog/recog.xml", LIVENESS_ERR_RECOG_HANDLE},
            {"both sound", kModels + "/detect", kModels + "/recog/recog.xml", LIVENESS_OK},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            int code = -1;
            const auto start = std::chrono::steady_clock::now();
            void* handle = vqCreateDetector(&code, 0, 2, config.c_str(), c.detect.c_str(), keypoint.c_str(),
                                            quality.c_str(), nir.c_str(), c.recog.c_str(), false);
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            EXPECT_EQ(code, c.code);
            EXPECT_EQ(handle != nullptr, c.code == LIVENESS_OK);
            if (handle) {
                EXPECT_TRUE(vqReleaseDetector(handle));
            }
            // Generous for a sanitizer build that loads the sound models.
            if (c.code != LIVENESS_OK) {
                EXPECT_LT(took.count(), 10.0);
            }
        }
        std::filesystem::remove_all(dir);
    }
}
