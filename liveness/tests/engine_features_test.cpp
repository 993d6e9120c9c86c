// Recognition features and face beautification of the liveness engine, and
// the stages' shared components under threads.

#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "engine_fakes.h"

using namespace engine_test;

// The save_log and save_path settings make the engine write the time log that the last check of
// this test reads.
TEST(FaceFeature, ExtractsThroughTheRecognitionHandle) {
    EngineRig rig;
    ConfigFile config = FullConfig();
    config.Set("save_log", 1).Set("save_path", rig.dir / "logs");
    ASSERT_EQ(rig.Init(config, 2), LIVENESS_OK);
    FakeScript& s = *rig.script;
    const cv::Mat face(128, 128, CV_8UC3, cv::Scalar(51, 51, 51));
    float feature[16] = {};
    // The length is given in bytes, not floats: sixteen floats take 64 bytes, which is the room
    // shown in the recorded library call.
    int length = sizeof feature;
    ASSERT_EQ(rig.engine->FaceFeature(&face, feature, &length, 1), LIVENESS_OK);
    EXPECT_EQ(length, 16);  // one feature's bytes
    EXPECT_FLOAT_EQ(feature[0], 0.2f);
    // The recorded call holds the recognition model path, the face's size as 128x128x3, and the
    // room in bytes.
    EXPECT_EQ(s.Calls("recog.feature " + (rig.dir / "recog.xml")),
              (std::vector<std::string>{"recog.feature " + (rig.dir / "recog.xml") + " 128x128x3 room 64"}));
    EXPECT_NE(rig.Read("logs/time_info.txt").find("  time FaceFeature:"), std::string::npos);

    // Each row gives the arguments for one call and the code it must return. Rows that expect
    // LIVENESS_ERR_ARGUMENT must leave no recog.feature call. Every other row must reach the
    // library. That includes "room too small": eight bytes is not refused up front, and it comes
    // back as a feature error.
    struct Case {
        const char* name;
        const cv::Mat* face;
        void* out;
        int length;
        int type;
        int code;
    } cases[] = {
        {"type 2 gives the same feature", &face, feature, 64, 2, LIVENESS_OK},
        {"type 3", &face, feature, 64, 3, LIVENESS_ERR_ARGUMENT},
        {"no face", nullptr, feature, 64, 1, LIVENESS_ERR_ARGUMENT},
        {"no buffer", &face, nullptr, 64, 1, LIVENESS_ERR_ARGUMENT},
        {"negative room", &face, feature, -4, 1, LIVENESS_ERR_ARGUMENT},
        {"room too small", &face, feature, 8, 1, LIVENESS_ERR_FEATURE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The calls are cleared per row, so the emptiness check sees only the call made for that
        // row.
        s.ClearCalls();
        // The room is copied into a local because FaceFeature writes the length back through the
        // pointer, and the row's value must stay unchanged.
        int room = c.length;
        EXPECT_EQ(rig.engine->FaceFeature(c.face, c.out, &room, c.type), c.code);
        // Refused arguments never reach the library.
        EXPECT_EQ(s.Calls("recog.feature").empty(), c.code == LIVENESS_ERR_ARGUMENT);
    }
    int room = 64;
    EXPECT_EQ(rig.engine->FaceFeature(&face, feature, nullptr, 1), LIVENESS_ERR_ARGUMENT);
    // A nonzero feature_code makes the fake library fail. The engine reports that as
    // LIVENESS_ERR_FEATURE, whatever the library's code was.
    s.feature_code = 10;
    EXPECT_EQ(rig.engine->FaceFeature(&face, feature, &room, 1), LIVENESS_ERR_FEATURE);
}

TEST(CompareFeature, ScoresThroughTheRecognitionHandle) {
    EngineRig rig;
    ASSERT_EQ(rig.Init(FullConfig(), 2), LIVENESS_OK);
    float a[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    float b[4] = {0.25f, 0.25f, 0.25f, 0.25f};
    float score = 0;
    // The lengths are in bytes, with four floats making 16. The recorded call shows both lengths
    // and both counts passed through unchanged.
    ASSERT_EQ(rig.engine->CompareFeature(a, 16, 1, b, 16, 1, &score), LIVENESS_OK);
    EXPECT_FLOAT_EQ(score, 0.75f);
    EXPECT_EQ(rig.script->Calls("recog.match"), (std::vector<std::string>{"recog.match 16 1 16 1"}));
    EXPECT_EQ(rig.engine->CompareFeature(a, 16, 1, b, 16, 1, nullptr), LIVENESS_ERR_ARGUMENT);
    EXPECT_EQ(rig.engine->CompareFeature(a, -16, 1, b, 16, 1, &score), LIVENESS_ERR_ARGUMENT);
    // A nonzero match_code from the library becomes LIVENESS_ERR_FEATURE.
    rig.script->match_code = 8;
    EXPECT_EQ(rig.engine->CompareFeature(a, 16, 1, b, 16, 1, &score), LIVENESS_ERR_FEATURE);
}

TEST(FaceFeature, NeedsTheRecognitionSwitch) {
    EngineRig rig;
    ConfigFile config = FullConfig();
    config.Set("open_face_recog_detector", 0);
    ASSERT_EQ(rig.Init(config, 2), LIVENESS_OK);
    int length = -1;
    // With recognition switched off, the missing handle is reported before the arguments are
    // checked. Null pointers, a length of -1 and type 9 would each be an argument error otherwise.
    EXPECT_EQ(rig.engine->FaceFeature(nullptr, nullptr, &length, 9), LIVENESS_ERR_HANDLE);
    EXPECT_EQ(rig.engine->CompareFeature(nullptr, -1, 0, nullptr, -1, 0, nullptr), LIVENESS_ERR_HANDLE);
    EXPECT_EQ(rig.engine->RecognitionFeatureLength(), -1);
}

TEST(GetFaceBeauty, BeautifiesTheLastFace) {
    EngineRig rig;
    ConfigFile config = FullConfig();
    config.Set("open_face_beauty", 1).Set("save_log", 1).Set("save_path", rig.dir / "logs");
    ASSERT_EQ(rig.Init(config, 2), LIVENESS_OK);
    FakeScript& s = *rig.script;
    const cv::Mat frame(120, 160, CV_8UC3, cv::Scalar(9, 9, 9));
    std::vector<float> first(18, 1.0f), second(18, 2.0f);
    cv::Mat out;
    // Two faces are given. The beauty input must come from the last one: the box at (50, 60, 40,
    // 40) and the second landmark list.
    ASSERT_EQ(rig.engine->GetFaceBeauty(&out, {{1, 2, 30, 30}, {50, 60, 40, 40}}, {first, second}, frame,
                                        rig.engine->Param()),
              LIVENESS_OK);
    EXPECT_EQ(s.beauty_op, 7);  // as the engine seeded it
    EXPECT_EQ(s.beauty_input.rect_x, 50);
    EXPECT_EQ(s.beauty_input.rect_height, 40);
    EXPECT_EQ(s.beauty_input.landmarks, second);
    EXPECT_EQ(s.beauty_input.width, 160);
    // The length is the whole BGR frame in bytes: 160 × 120 × 3 = 57600.
    EXPECT_EQ(s.beauty_input.length, 160 * 120 * 3);
    EXPECT_EQ(s.beauty_input.input_format, DETECTOR_IMAGE_BGR24);
    EXPECT_EQ(s.beauty_input.output_format, DETECTOR_IMAGE_BGR24);
    ASSERT_EQ(out.type(), CV_8UC3);
    EXPECT_EQ(out.size(), frame.size());
    // The pixel (1, 2, 3) is what the fake writes into its output, so this shows the output image
    // comes from the library.
    EXPECT_EQ(out.at<cv::Vec3b>(5, 5), cv::Vec3b(1, 2, 3));

    // Without landmark lists, eighteen zeros go with the face.
    ASSERT_EQ(rig.engine->GetFaceBeauty(&out, {{1, 2, 30, 30}}, {}, frame, rig.engine->Param()), LIVENESS_OK);
    EXPECT_EQ(s.beauty_input.landmarks, std::vector<float>(18, 0.0f));

    // Even with no faces the call reaches the library. Its failure code is written into the time
    // log with N/A in place of a time.
    s.beauty_code = 26160004;
    EXPECT_EQ(rig.engine->GetFaceBeauty(&out, {}, {}, frame, rig.engine->Param()), LIVENESS_ERR_BEAUTY);
    EXPECT_NE(rig.Read("logs/time_info.txt").find("  ->time GetFaceBeauty: N/A 26160004\n"), std::string::npos);
    EXPECT_EQ(rig.engine->GetFaceBeauty(nullptr, {}, {}, frame, rig.engine->Param()), LIVENESS_ERR_ARGUMENT);

    // Initialising again without open_face_beauty leaves no beauty object, so the call answers
    // LIVENESS_ERR_HANDLE.
    ASSERT_EQ(rig.Init(FullConfig(), 2), LIVENESS_OK);  // no beauty object
    EXPECT_EQ(rig.engine->GetFaceBeauty(&out, {}, {}, frame, rig.engine->Param()), LIVENESS_ERR_HANDLE);
}

TEST(Engine, StagesShareComponentsOneAtATime) {
    // Stage 1 (colour detection, quality) and stage 3 (infrared detection,
    // deferred quality) meet in the brightness and quality analysers; the
    // caller's thread meets them in the single-image detection.
    EngineRig rig;
    ConfigFile config = FullConfig();
    config.Set("open_face_beauty", 1);
    ASSERT_EQ(rig.Init(config, 2), LIVENESS_OK);
    FakeScript& s = *rig.script;
    // Every detector reports one face at (20, 20, 50, 50), so the quality and beauty steps always
    // have a face to work on.
    const auto finds = [](const cv::Mat&, int, std::vector<cv::Rect>& out) {
        out = {{20, 20, 50, 50}};
        return 0;
    };
    s.detect["colour"] = s.detect["ir"] = s.detect["alone"] = finds;
    const cv::Mat colour(120, 160, CV_8UC3, cv::Scalar(80, 90, 100));
    const cv::Mat ir(120, 160, CV_8UC1, cv::Scalar(90));
    std::thread stage1([&] {
        // previous lives outside the loop, so whatever DoDetection keeps in it carries over to the
        // next frame.
        std::vector<cv::Rect> previous;
        for (int i = 0; i < 100; ++i) {
            int count = 0;
            std::vector<cv::Rect> faces;
            std::vector<int> ids, codes;
            std::vector<FaceQualityRecord> quality;
            rig.engine->DoDetection(&count, faces, previous, ids, quality, colour, cv::Mat(), rig.engine->Param());
            rig.engine->GetQuality4Liveness(faces, {}, quality, codes, 1.0f, colour, rig.engine->Param());
        }
    });
    std::thread stage3([&] {
        for (int i = 0; i < 100; ++i) {
            int count = 0;
            std::vector<cv::Rect> faces;
            std::vector<int> ids, codes;
            std::vector<FaceQualityRecord> quality;
            // The infrared detection is handed the colour box as its reference, like stage 3 in
            // the engine.
            rig.engine->DoDetectionIr(&count, faces, quality, ids, {{20, 20, 50, 50}}, ir, rig.engine->Param());
            rig.engine->GetQuality4Liveness(faces, {}, quality, codes, 1.0f, colour, rig.engine->Param());
            cv::Mat out;
            rig.engine->GetFaceBeauty(&out, faces, {}, colour, rig.engine->Param());
        }
    });
    for (int i = 0; i < 100; ++i) {
        DetectFaceRect rects[2];
        int count = 2;
        rig.engine->DetectFaceAlone(&count, rects, colour);
        // The caller's thread also rewrites the parameters, switching confidence between 0.3 and
        // 0.4, while both stages read Param().
        DetectorParam p = rig.engine->Param();
        p.confidence = i % 2 ? 0.3f : 0.4f;
        rig.engine->SetParam(p);
    }
    stage1.join();
    stage3.join();
    // The fake counts each time two calls into one component run at once. Zero means the engine
    // serialised them all.
    EXPECT_EQ(s.overlaps.load(), 0);
    // More than 200 brightness calls shows that both stages actually drove the shared analyser, so
    // overlaps had a chance to occur.
    EXPECT_GT(s.Calls("analyser.brightness").size(), 200u);
}
