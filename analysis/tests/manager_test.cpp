// The manager: input checks, the steps of AnalyzeFace, module pairs, the eye
// distance, the age rule, its log and the exported class over it.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <iterator>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "physiognomy/keypoint_detector.h"
#include "physiognomy_test_util.h"
#include "sdm/embedded_model.h"
#include "synapsev2/Synapse.h"

namespace {

using namespace vqPhysiognomy;
using physio_test::Access;
using physio_test::ContainerBuilder;
using physio_test::Net;
using physio_test::RecordingModule;

// Clears bit 0x1 and bit 0x20 from the full 23-bit mask 0x7fffff. The tests below show AnalyzeFace
// refuses those two bits: age is sent to AnalyzeAlignedFace and race is not supported.
constexpr int kEveryBitButAgeAndRace = 0x7fffff & ~0x1 & ~0x20;

// Checks the values a freshly built record holds. Integer class fields are -1, except hat and the
// two mask fields, which are 0. Every float is 0 and every vector is empty. Only some elements of
// the fixed score arrays are sampled.
void ExpectDefault(const vqPhysiognomyResults_t& r) {
    for (int v : {r.age, r.ageGroup, r.emotion, r.race, r.glass, r.gmoGlass, r.gender}) EXPECT_EQ(v, -1);
    for (int v : {r.hat, r.procedureMask, r.gmoMask}) EXPECT_EQ(v, 0);
    for (float v : {r.photoQuality, r.occlusion, r.faceConfidence, r.yaw, r.pitch, r.roll, r.skin, r.eyeOpen,
                    r.eyeOpenMirrored, r.mouthOpen, r.clarity, r.brightness, r.faceFilter, r.motionBlur, r.hatScore,
                    r.genderScore, r.procedureMaskScore, r.eyeDistance, r.glassScore, r.sunglassScore,
                    r.gmoMaskScore, r.gmoOcclusionScore, r.landmarkScores[0], r.landmarkOcclusionScores[2],
                    r.gmoGlassScores[1]}) {
        EXPECT_EQ(v, 0.0f);
    }
    EXPECT_TRUE(r.keyPoints.empty());
    EXPECT_TRUE(r.ageGroupScores.empty());
    EXPECT_TRUE(r.emotionScores.empty());
}

// The text of each log line after its time, with its mark.
std::vector<std::string> Texts(const std::string& path) {
    // Keeps only lines that contain " | " and have text after it. For example, "o <time> |
    // PhysiognomyMgr::EnableLog .. start logging ..." becomes "o PhysiognomyMgr::EnableLog ..
    // start logging ...".
    std::vector<std::string> out;
    for (const std::string& line : physio_test::LogLines(path)) {
        const size_t bar = line.find(" | ");
        if (bar != std::string::npos && line.size() > bar + 3) out.push_back(line.substr(0, 1) + " " + line.substr(bar + 3));
    }
    return out;
}

// Needs an exact match of the whole mark-and-text line, so a prefix or a substring of a line does
// not count.
bool Logged(const std::string& path, const std::string& markAndText) {
    const auto lines = Texts(path);
    return std::find(lines.begin(), lines.end(), markAndText) != lines.end();
}

// Every slot filled with a recording module; the run order lands in calls.
void FillWithRecorders(PhysiognomyMgr& mgr, std::vector<std::string>& calls, ModuleSlot failing = ModuleSlot::Age,
                       vqPhysiognomyErrcode_t failure = VQ_PHYSIOGNOMY_SUCCESS) {
    // Lists all 24 slots. Only the ones AnalyzeFace chooses to run leave a name in calls, which is
    // how the tests see both which modules ran and in what order.
    const std::pair<ModuleSlot, const char*> slots[] = {
        {ModuleSlot::Age, "age"},
        {ModuleSlot::Hat, "hat"},
        {ModuleSlot::Glass, "glass"},
        {ModuleSlot::GlassSunglass, "glassSunglass"},
        {ModuleSlot::GlassBlackframe, "glassBlackframe"},
        {ModuleSlot::Gender, "gender"},
        {ModuleSlot::Emotion, "emotion"},
        {ModuleSlot::ProcedureMask, "procedureMask"},
        {ModuleSlot::PhotoQuality, "photoquality"},
        {ModuleSlot::FaceConfidence, "faceconfidence"},
        {ModuleSlot::Occlusion, "occlusion"},
        {ModuleSlot::Pose, "pose"},
        {ModuleSlot::Skin, "skin"},
        {ModuleSlot::EyesOpen, "eyesopen"},
        {ModuleSlot::MouthOpen, "mouthopen"},
        {ModuleSlot::Clarity, "clarity"},
        {ModuleSlot::Brightness, "brightness"},
        {ModuleSlot::GlassMaskOcclusion, "glassMaskOcclusion"},
        {ModuleSlot::Landmark, "landmark"},
        {ModuleSlot::KeyPoints, "keypoints"},
        {ModuleSlot::LandmarkOcclusion, "landmarkOcc"},
        {ModuleSlot::FaceFilter, "filter"},
        {ModuleSlot::AgeGroup, "ageGroup"},
        {ModuleSlot::MotionBlur, "motionBlur"},
    };
    for (const auto& [slot, name] : slots) {
        // With the default arguments the failing slot is Age and its answer is success, so no
        // module fails.
        const vqPhysiognomyErrcode_t answer = slot == failing ? failure : VQ_PHYSIOGNOMY_SUCCESS;
        // Each run leaves a mark in the working records.
        Access::Put(mgr, slot, std::make_unique<RecordingModule>(name, &calls, answer, [](ResultList& r) {
                        // Adds 1 to skin in every record the module is handed. After a run, skin
                        // therefore counts how many modules ran on that record.
                        for (auto& record : r) record.skin += 1.0f;
                    }));
    }
    // Lets the manager treat itself as loaded without reading a container, so the recorders are
    // the only modules it has.
    Access::MarkLoaded(mgr);
}

class Manager : public ::testing::Test {
protected:
    // Every fixture test writes its log to a file in a temporary folder. The log checks read that
    // file back.
    void SetUp() override {
        logPath = dir.File("physiognomy.log");
        ASSERT_TRUE(mgr.EnableLog(logPath.c_str()));
    }
    // Defaults to all 23 option bits and device -1. The GPU test passes device 0 instead.
    vqPhysiognomyErrcode_t LoadAll(int options = 0x7fffff, int device = -1) {
        return mgr.LoadModelFromFile(physio_test::ContainerPath().c_str(), options, device);
    }

    physio_test::TempDir dir;
    std::string logPath;
    PhysiognomyMgr mgr;
    // A 640 by 480 three-channel picture, as the image-size and channel lines of InputChecks show.
    const cv::Mat image = physio_test::GreyPicture(640, 480);
};

TEST_F(Manager, StepsRunInTheirFixedOrder) {
    std::vector<std::string> calls;
    FillWithRecorders(mgr, calls);
    // Without the eye detector the eye-distance bit would be refused. With it, the "eyedist" step
    // runs even though no recorder sits in a slot for it.
    Access::BuildEyeDetector(mgr);
    ResultList results;
    ASSERT_EQ(mgr.AnalyzeFace({{image, {100, 100, 200, 200}}}, kEveryBitButAgeAndRace, true, &results),
              VQ_PHYSIOGNOMY_SUCCESS);
    // Twenty names. The age, age-group and both glass-pair slots stay silent because the glass
    // slot is filled and age is not asked for.
    const std::vector<std::string> order = {
        "glass",       "procedureMask", "hat",          "gender",     "emotion", "faceconfidence", "occlusion",
        "pose",        "skin",          "eyesopen",     "mouthopen",  "clarity", "brightness",     "photoquality",
        "glassMaskOcclusion", "landmark", "keypoints",  "landmarkOcc", "filter", "motionBlur"};
    EXPECT_EQ(calls, order);
    ASSERT_EQ(results.size(), 1u);
    // Each of the 20 recorders that ran added 1.0, so 20.0 shows each one wrote into the record
    // returned to the caller.
    EXPECT_EQ(results[0].skin, 20.0f);
    EXPECT_GT(results[0].eyeDistance, 0.0f);
    std::vector<std::string> labels;
    for (const std::string& text : Texts(logPath)) {
        // Only "start" lines of a step are taken. For example, "o PhysiognomyMgr::AnalyzeFace ..
        // get [hat] .. start" yields "hat", while "finish" and "failed" lines are skipped.
        const std::string head = "o PhysiognomyMgr::AnalyzeFace .. get [";
        if (text.rfind(head, 0) == 0 && text.size() > 10 && text.compare(text.size() - 10, 10, "] .. start") == 0)
            labels.push_back(text.substr(head.size(), text.size() - head.size() - 10));
    }
    // Twenty-one labels: the twenty module steps plus "eyedist", which sits between photo-quality
    // and glass-mask-occlusion.
    const std::vector<std::string> wantLabels = {
        "glass",      "procedure mask", "hat",         "gender",         "emotion",     "face confidence",
        "occlusion",  "pose",           "skin",        "eyes opening",   "mouth opening", "clarity",
        "brightness", "photo-quality",  "eyedist",     "glass-mask-occlusion", "landmark", "keypoints",
        "landmark occ", "face filter",  "motion_blur_"};
    EXPECT_EQ(labels, wantLabels);
}

// Each chosen step is made to fail in turn. On failure the caller's two records must stay exactly
// as they were passed in.
TEST_F(Manager, AFailingStepLeavesTheCallersRecords) {
    const std::pair<ModuleSlot, const char*> steps[] = {
        {ModuleSlot::Glass, "glass"},         {ModuleSlot::Hat, "hat"},
        {ModuleSlot::Pose, "pose"},           {ModuleSlot::Brightness, "brightness"},
        {ModuleSlot::Landmark, "landmark"},   {ModuleSlot::MotionBlur, "motion_blur_"},
    };
    for (const auto& [slot, label] : steps) {
        SCOPED_TRACE(label);
        // A fresh manager and a separate log for each step keep one step's lines out of the next
        // step's checks.
        PhysiognomyMgr m;
        const std::string log = dir.File(std::string(label) + ".log");
        ASSERT_TRUE(m.EnableLog(log.c_str()));
        std::vector<std::string> calls;
        // The returned code is whatever the failing module answered. Landmark answers
        // NOT_SUPPORTED and the others answer FAILURE, so both pass-through paths are covered.
        const vqPhysiognomyErrcode_t failure =
            slot == ModuleSlot::Landmark ? VQ_PHYSIOGNOMY_NOT_SUPPORTED : VQ_PHYSIOGNOMY_FAILURE;
        FillWithRecorders(m, calls, slot, failure);
        ResultList results(2);
        results[0].age = 77;
        // The eye-distance bit 0x400000 is also cleared, because no eye detector is built for
        // these managers.
        EXPECT_EQ(m.AnalyzeFace({{image, {0, 0, 50, 50}}, {image, {10, 10, 50, 50}}},
                                kEveryBitButAgeAndRace & ~0x400000, true, &results),
                  failure);
        ASSERT_EQ(results.size(), 2u);
        EXPECT_EQ(results[0].age, 77);
        // Modules that ran before the failure did add to skin, but only in working records. Skin
        // still 0 shows those records were never copied back.
        EXPECT_EQ(results[0].skin, 0.0f);
        EXPECT_TRUE(Logged(log, std::string("x PhysiognomyMgr::AnalyzeFace .. get [") + label + "] failed, infer error"));
        // A failed step ends the call, so the closing "finish" line must never appear.
        EXPECT_FALSE(Logged(log, "o PhysiognomyMgr::AnalyzeFace .. finish"));
    }
}

TEST_F(Manager, InputChecks) {
    // Only the 0x400 modules are loaded. These cases test the checks made before any module runs.
    ASSERT_EQ(LoadAll(0x400), VQ_PHYSIOGNOMY_SUCCESS);
    const cv::Mat grey(480, 640, CV_8UC1, cv::Scalar(9));
    const cv::Mat deep(480, 640, CV_16UC3, cv::Scalar(9, 9, 9));
    struct Case {
        FaceList faces;
        vqPhysiognomyErrcode_t code;
        std::string line;
    };
    const Case cases[] = {
        {{{image, {0, 0, 640, 480}}}, VQ_PHYSIOGNOMY_SUCCESS, "o PhysiognomyMgr::AnalyzeFace .. Prevent .. ok"},
        {{{image, {1, 0, 640, 480}}}, VQ_PHYSIOGNOMY_BAD_FACE_RECT,
         "x PhysiognomyMgr::Prevent, error: face rect crossed, face rect [ 1, 0, 640, 480 ], image size [ 640, 480 ], "
         "input index is [0]"},
        {{{image, {0, 0, 0, 10}}}, VQ_PHYSIOGNOMY_BAD_FACE_RECT,
         "x PhysiognomyMgr::Prevent, error: unexpected face rect [ 0, 0, 0, 10 ], input index is [0]"},
        {{{image, {-1, 5, 10, 10}}}, VQ_PHYSIOGNOMY_BAD_FACE_RECT,
         "x PhysiognomyMgr::Prevent, error: unexpected face rect [ -1, 5, 10, 10 ], input index is [0]"},
        // Sums that would overflow an int are still crossings.
        {{{image, {INT_MAX - 5, 0, 10, 10}}}, VQ_PHYSIOGNOMY_BAD_FACE_RECT,
         "x PhysiognomyMgr::Prevent, error: face rect crossed, face rect [ 2147483642, 0, 10, 10 ], image size "
         "[ 640, 480 ], input index is [0]"},
        {{{image, {0, 0, 10, 10}}, {grey, {0, 0, 10, 10}}}, VQ_PHYSIOGNOMY_BAD_IMAGE,
         "x PhysiognomyMgr::Prevent, error: check image channels failed, [1] vs [3], input index is [1]"},
        {{{cv::Mat(), {0, 0, 10, 10}}}, VQ_PHYSIOGNOMY_NO_IMAGE_DATA,
         "x PhysiognomyMgr::Prevent, error: read image data failed, input index is [0]"},
        {{{deep, {0, 0, 10, 10}}}, VQ_PHYSIOGNOMY_BAD_IMAGE,
         "x PhysiognomyMgr::Prevent, error: check image depth failed, [16-bit] vs [8-bit], input index is [0]"},
    };
    // The same manager and log serve every case, so each expected line only has to appear
    // somewhere in the file.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ResultList results(1);
        results[0].age = 5;
        EXPECT_EQ(mgr.AnalyzeFace(c.faces, 0x400, true, &results), c.code);
        EXPECT_TRUE(Logged(logPath, c.line));
        // On success the record list is replaced, so age 5 is checked only for refused input,
        // which must leave it untouched.
        if (c.code != VQ_PHYSIOGNOMY_SUCCESS) {
            EXPECT_EQ(results[0].age, 5);
        }
    }
    ResultList results;
    // An empty face list returns EMPTY_INPUT before any rectangle is looked at.
    EXPECT_EQ(mgr.AnalyzeFace({}, 0x400, true, &results), VQ_PHYSIOGNOMY_EMPTY_INPUT);
    // A null output pointer gives the generic FAILURE code and its own log line.
    EXPECT_EQ(mgr.AnalyzeFace({{image, {0, 0, 10, 10}}}, 0x400, true, nullptr), VQ_PHYSIOGNOMY_FAILURE);
    EXPECT_TRUE(Logged(logPath, "x PhysiognomyMgr::AnalyzeFace .. failed, output ptr [results] is nullptr"));
}

TEST_F(Manager, OptionsServedAndRefused) {
    ASSERT_EQ(LoadAll(), VQ_PHYSIOGNOMY_SUCCESS);
    const FaceList faces = {{image, {100, 100, 200, 200}}, {image, {300, 100, 150, 150}}};
    ResultList results(5);

    // Options 0 runs no module but still succeeds and hands back one default record per face.
    ASSERT_EQ(mgr.AnalyzeFace(faces, 0, true, &results), VQ_PHYSIOGNOMY_SUCCESS);
    ASSERT_EQ(results.size(), 2u);  // replaced, not appended
    for (const auto& r : results) ExpectDefault(r);

    // The age bit on its own is refused, and the log line points to AnalyzeAlignedFace.
    EXPECT_EQ(mgr.AnalyzeFace(faces, 0x1, true, &results), VQ_PHYSIOGNOMY_OPTION_UNSERVED);
    EXPECT_TRUE(Logged(logPath, "x PhysiognomyMgr::AnalyzeFace .. failed .. use function [AnalyzeAlignedFace] for [age]"));

    // Age together with glass succeeds. Only glass is filled in, and age keeps its default of -1.
    ASSERT_EQ(mgr.AnalyzeFace(faces, 0x3, true, &results), VQ_PHYSIOGNOMY_SUCCESS);
    EXPECT_EQ(results[1].glass, 1);
    EXPECT_EQ(results[1].age, -1);

    results.assign(3, vqPhysiognomyResults_t());
    // Race is refused even alongside other bits, as the 0x22 call shows. The three records of the
    // list are then left as they were.
    EXPECT_EQ(mgr.AnalyzeFace(faces, 0x20, true, &results), VQ_PHYSIOGNOMY_OPTION_UNSERVED);
    EXPECT_TRUE(Logged(logPath, "x PhysiognomyMgr::AnalyzeFace .. get [race] .. failed, not supported"));
    EXPECT_EQ(results.size(), 3u);
    EXPECT_EQ(mgr.AnalyzeFace(faces, 0x22, true, &results), VQ_PHYSIOGNOMY_OPTION_UNSERVED);
    EXPECT_EQ(results[0].glass, -1);

    // Age with face confidence (0x81) is served the same way as 0x3: confidence is set while age
    // and race stay -1.
    ASSERT_EQ(mgr.AnalyzeFace(faces, 0x81, true, &results), VQ_PHYSIOGNOMY_SUCCESS);
    EXPECT_FLOAT_EQ(results[0].faceConfidence, 0.95f);
    EXPECT_EQ(results[0].age, -1);
    EXPECT_EQ(results[0].race, -1);
}

TEST_F(Manager, EveryModuleOfTheContainer) {
    ASSERT_EQ(LoadAll(), VQ_PHYSIOGNOMY_SUCCESS);
    ResultList results;
    // This overload takes one picture and a list of boxes. It yields one record per box, in the
    // same order.
    ASSERT_EQ(mgr.AnalyzeFace(image, {{100, 100, 200, 200}, {300, 150, 160, 160}}, kEveryBitButAgeAndRace, true,
                              &results),
              VQ_PHYSIOGNOMY_SUCCESS);
    ASSERT_EQ(results.size(), 2u);
    for (const auto& r : results) {
        EXPECT_EQ(r.glass, 1);
        EXPECT_EQ(r.gender, 0);
        EXPECT_EQ(r.emotion, 2);
        EXPECT_EQ(r.hat, 0);
        EXPECT_FLOAT_EQ(r.procedureMaskScore, 0.1f);
        EXPECT_FLOAT_EQ(r.faceConfidence, 0.95f);
        EXPECT_FLOAT_EQ(r.occlusion, 0.05f);
        EXPECT_FLOAT_EQ(r.clarity, 0.8f);
        EXPECT_FLOAT_EQ(r.brightness, 128.0f / 255.0f);
        EXPECT_FLOAT_EQ(r.yaw, -15.0f);
        EXPECT_FLOAT_EQ(r.skin, 0.6f);
        EXPECT_FLOAT_EQ(r.eyeOpenMirrored, 0.9f);
        EXPECT_FLOAT_EQ(r.mouthOpen, 0.2f);
        EXPECT_FLOAT_EQ(r.photoQuality, 0.7f);
        EXPECT_NEAR(r.landmarkScores[4], 5.0 / 6, 1e-6);
        EXPECT_NEAR(r.landmarkOcclusionScores[0], 0.7311, 1e-4);
        EXPECT_NEAR(r.faceFilter, 0.8808, 1e-4);
        EXPECT_EQ(r.keyPoints.size(), 212u);
        EXPECT_NEAR(r.motionBlur, 0.875, 1e-6);
        EXPECT_EQ(r.gmoMask, 1);
        EXPECT_EQ(r.race, -1);
        EXPECT_EQ(r.age, -1);
    }
    // The two boxes differ in place and size, so each face gets its own measured eye distance.
    EXPECT_NE(results[0].eyeDistance, results[1].eyeDistance);
}

TEST_F(Manager, GlassFromTheSunglassAndBlackFramePair) {
    struct Case {
        const char* sunglass;
        int glass;
    } cases[] = {{"glass_sunglass_on", 2}, {"glass_sunglass", 1}};
    // The glass class comes from the sunglass network of the pair. "glass_sunglass_on" gives class
    // 2, "glass_sunglass" gives class 1.
    for (const Case& c : cases) {
        PhysiognomyMgr m;
        const std::string bytes = ContainerBuilder()
                                      .Add("glassSunglass", Net(c.sunglass))
                                      .Add("glassBlackframe", Net("glass_blackframe"))
                                      .Build();
        // Bit 0x2 asks for glass. Here the pair alone is loaded from an in-memory container, with
        // no single glass module.
        ASSERT_EQ(m.LoadModelFromMem(bytes.data(), bytes.size(), 0x2, -1), VQ_PHYSIOGNOMY_SUCCESS);
        ResultList results;
        ASSERT_EQ(m.AnalyzeFace({{image, {100, 100, 120, 120}}}, 0x2, true, &results), VQ_PHYSIOGNOMY_SUCCESS);
        EXPECT_EQ(results[0].glass, c.glass) << c.sunglass;
        // Only the class comes from the pair.
        EXPECT_EQ(results[0].sunglassScore, 0.0f);
        EXPECT_EQ(results[0].glassScore, 0.0f);
    }

    // One of the pair alone serves nothing; a failing member names itself.
    const struct {
        bool sunglass, blackframe;
        ModuleSlot failing;
        vqPhysiognomyErrcode_t code;
        const char* line;
    } rules[] = {
        {true, false, ModuleSlot::Age, VQ_PHYSIOGNOMY_OPTION_UNSERVED,
         "x PhysiognomyMgr::AnalyzeFace .. get [glass] .. failed, module not initialized"},
        {true, true, ModuleSlot::GlassSunglass, VQ_PHYSIOGNOMY_FAILURE,
         "x PhysiognomyMgr::AnalyzeFace .. get [glass-sunglass] failed, infer error"},
        {true, true, ModuleSlot::GlassBlackframe, VQ_PHYSIOGNOMY_NOT_SUPPORTED,
         "x PhysiognomyMgr::AnalyzeFace .. get [glass-normal] failed, infer error"},
    };
    // Numbers the log files so each rule writes to a file of its own.
    int n = 0;
    for (const auto& rule : rules) {
        PhysiognomyMgr m;
        const std::string log = dir.File("glass" + std::to_string(n++) + ".log");
        ASSERT_TRUE(m.EnableLog(log.c_str()));
        // A pair member is put only where the rule says. A recorder without a call list still
        // returns the answer it is given.
        if (rule.sunglass)
            Access::Put(m, ModuleSlot::GlassSunglass,
                        std::make_unique<RecordingModule>("s", nullptr, rule.failing == ModuleSlot::GlassSunglass
                                                                            ? rule.code
                                                                            : VQ_PHYSIOGNOMY_SUCCESS));
        if (rule.blackframe)
            Access::Put(m, ModuleSlot::GlassBlackframe,
                        std::make_unique<RecordingModule>("b", nullptr, rule.failing == ModuleSlot::GlassBlackframe
                                                                            ? rule.code
                                                                            : VQ_PHYSIOGNOMY_SUCCESS));
        Access::MarkLoaded(m);
        ResultList results;
        // Only sunglass present: the pair is incomplete, so glass is refused as "module not
        // initialized". A failing member's own code, FAILURE or NOT_SUPPORTED, is returned as is.
        EXPECT_EQ(m.AnalyzeFace({{image, {0, 0, 10, 10}}}, 0x2, true, &results), rule.code) << rule.line;
        EXPECT_TRUE(Logged(log, rule.line));
        // A failing member is logged under its own label, glass-sunglass or glass-normal, never
        // under the plain glass label.
        EXPECT_FALSE(Logged(log, "x PhysiognomyMgr::AnalyzeFace .. get [glass] failed, infer error"));
    }
}

TEST_F(Manager, EyeDistanceOfEachFace) {
    // Loading bit 0x400000 builds the eye detector that serves the eye distance.
    ASSERT_EQ(LoadAll(0x400000), VQ_PHYSIOGNOMY_SUCCESS);
    const cv::Rect boxes[] = {{100, 100, 152, 152}, {300, 150, 200, 220}};
    ResultList results;
    ASSERT_EQ(mgr.AnalyzeFace(image, {boxes[0], boxes[1]}, 0x400000, true, &results), VQ_PHYSIOGNOMY_SUCCESS);
    ASSERT_EQ(results.size(), 2u);
    // The first face, a 152 by 152 box at (100, 100), measures 59 pixels.
    EXPECT_EQ(results[0].eyeDistance, 59.0f);
    // The same measure from the detector directly, on the second face.
    sdm::IKeyPointDetector detector;
    // A separate detector from the embedded model repeats the measurement outside the manager.
    ASSERT_TRUE(detector.ModelLoad(sdm::EmbeddedModelData(), sdm::EmbeddedModelSize(), 0));
    cv::Mat pixels = image.clone();
    // The whole picture's pixel buffer is passed with the picture sizes 640, 480 and 3, together
    // with the second box.
    ASSERT_TRUE(detector.DetProcForData(pixels.data, 640, 480, 3, 300, 150, 200, 220));
    float xy[18], score;
    ASSERT_TRUE(detector.GetKeyPoints(xy, score));
    // The 18 values hold nine x values followed by nine y values, so point k is (xy[k], xy[9+k]).
    // Each value is truncated to an int.
    auto at = [&](int k) { return cv::Point(static_cast<int>(xy[k]), static_cast<int>(xy[9 + k])); };
    // The midpoint of points 1 and 2 and the midpoint of points 3 and 4 are each rounded to whole
    // pixels before the distance is taken.
    const double ax = std::nearbyint((at(1).x + at(2).x) * 0.5), ay = std::nearbyint((at(1).y + at(2).y) * 0.5);
    const double bx = std::nearbyint((at(3).x + at(4).x) * 0.5), by = std::nearbyint((at(3).y + at(4).y) * 0.5);
    // The straight-line distance between the two rounded midpoints must equal what the manager
    // reports bit for bit. For this box that is 76.
    EXPECT_EQ(results[1].eyeDistance, static_cast<float>(std::hypot(ax - bx, ay - by)));
    EXPECT_EQ(results[1].eyeDistance, 76.0f);

    // Without the detector the option is not served.
    PhysiognomyMgr without;
    // Loading only 0x400 leaves the eye detector unbuilt.
    ASSERT_EQ(without.LoadModelFromFile(physio_test::ContainerPath().c_str(), 0x400, -1), VQ_PHYSIOGNOMY_SUCCESS);
    EXPECT_FALSE(Access::HasEyeDetector(without));
    // Asking for bit 0x400000 then gets OPTION_UNSERVED.
    EXPECT_EQ(without.AnalyzeFace(image, {boxes[0]}, 0x400000, true, &results), VQ_PHYSIOGNOMY_OPTION_UNSERVED);
}

// The age module's guess is checked against the age-group result. A consistent age is kept, while
// some others are replaced by a value that depends on the group scores. For example, group 0 turns
// age 25 into 8 or into 10 as its scores change, and group -1 keeps any age.
TEST_F(Manager, AgeFollowsItsGroup) {
    struct Case {
        int group;
        std::vector<float> scores;
        int age, want;
    } cases[] = {
        {1, {0.1f, 0.6f, 0.2f, 0.1f}, 30, 30},  // consistent: kept
        {2, {0.1f, 0.1f, 0.1f, 0.7f}, 40, 80},
        {2, {0.1f, 0.1f, 0.1f, 0.7f}, 61, 61},
        {0, {0.7f, 0.1f, 0.1f, 0.1f}, 25, 8},
        {0, {0.3f, 0.2f, 0.2f, 0.3f}, 25, 10},
        {0, {0.7f, 0.1f, 0.1f, 0.1f}, 18, 18},
        {1, {0.1f, 0.6f, 0.2f, 0.1f}, 70, 30},
        {1, {0.1f, 0.2f, 0.6f, 0.1f}, 15, 50},
        {1, {0.1f, 0.2f, 0.6f, 0.1f}, 60, 60},
        {-1, {0, 0, 0, 0}, 90, 90},
    };
    for (const Case& c : cases) {
        PhysiognomyMgr m;
        // The age-group recorder writes a fixed group and score list into the first record before
        // the age step reads them.
        Access::Put(m, ModuleSlot::AgeGroup, std::make_unique<RecordingModule>("g", nullptr, VQ_PHYSIOGNOMY_SUCCESS,
                                                                               [&c](ResultList& r) {
                                                                                   r[0].ageGroup = c.group;
                                                                                   r[0].ageGroupScores = c.scores;
                                                                               }));
        Access::Put(m, ModuleSlot::Age, std::make_unique<RecordingModule>(
                                            "a", nullptr, VQ_PHYSIOGNOMY_SUCCESS, [&c](ResultList& r) { r[0].age = c.age; }));
        Access::MarkLoaded(m);
        // The same face gets the same age at every call, whatever the
        // process's random generator does.
        for (unsigned seed : {1u, 2u}) {
            // Reseeding the C random generator with two different seeds must not change the
            // replaced age. This shows the rule does not call rand.
            std::srand(seed);
            ResultList results;
            ASSERT_EQ(m.AnalyzeAlignedFace({image}, 0x1, true, &results), VQ_PHYSIOGNOMY_SUCCESS);
            EXPECT_EQ(results[0].age, c.want) << "group " << c.group << " age " << c.age;
            // The group and its scores serve only to adjust the age. They are cleared from the
            // returned record.
            EXPECT_EQ(results[0].ageGroup, -1);
            EXPECT_TRUE(results[0].ageGroupScores.empty());
        }
    }

    // The real container on two copies of the picture gives age 33 for the second copy.
    ASSERT_EQ(LoadAll(0x1), VQ_PHYSIOGNOMY_SUCCESS);
    ResultList results;
    ASSERT_EQ(mgr.AnalyzeAlignedFace({image, image}, 0x1, true, &results), VQ_PHYSIOGNOMY_SUCCESS);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[1].age, 33);
}

TEST_F(Manager, AlignedAndPreparedInputs) {
    ASSERT_EQ(LoadAll(0x81), VQ_PHYSIOGNOMY_SUCCESS);
    ResultList results(1);
    results[0].age = 4;
    const cv::Mat grey(64, 64, CV_8UC1, cv::Scalar(3));
    // AnalyzeAlignedFace accepts only the age bit. Adding glass gets OPTION_UNSERVED and a log
    // line naming age as the only option.
    EXPECT_EQ(mgr.AnalyzeAlignedFace({image}, 0x3, true, &results), VQ_PHYSIOGNOMY_OPTION_UNSERVED);
    EXPECT_TRUE(Logged(logPath, "x PhysiognomyMgr::AnalyzeAlignedFace .. options not supported, only supports [age]"));
    EXPECT_EQ(mgr.AnalyzeAlignedFace({image}, 0x1, true, nullptr), VQ_PHYSIOGNOMY_FAILURE);
    EXPECT_EQ(mgr.AnalyzeAlignedFace({}, 0x1, true, &results), VQ_PHYSIOGNOMY_EMPTY_INPUT);
    // A single-channel 64 by 64 picture is refused as BAD_IMAGE.
    EXPECT_EQ(mgr.AnalyzeAlignedFace({grey}, 0x1, true, &results), VQ_PHYSIOGNOMY_BAD_IMAGE);
    // Without the age-group module the age is not served.
    Access::Put(mgr, ModuleSlot::AgeGroup, nullptr);
    // Age needs both the age and age-group modules. With age-group removed the call is refused,
    // and the record passed in keeps its age of 4.
    EXPECT_EQ(mgr.AnalyzeAlignedFace({image}, 0x1, true, &results), VQ_PHYSIOGNOMY_OPTION_UNSERVED);
    EXPECT_TRUE(Logged(logPath, "x PhysiognomyMgr::AnalyzeAlignedFace .. get [age] .. failed, module not initialized"));
    EXPECT_EQ(results[0].age, 4);

    std::vector<vqPhysiognomyPreprocessedInputs_t> inputs(2);
    inputs[0].faceConfidenceImage = cv::Mat(32, 32, CV_8UC1, cv::Scalar(50));
    inputs[1].faceConfidenceImage = cv::Mat(32, 32, CV_8UC3, cv::Scalar(50, 50, 50));
    // The second preprocessed image has three channels where one is expected. The log reports the
    // value found first, then the one expected.
    EXPECT_EQ(mgr.AnalyzeFaceDirectly(inputs, 0x80, true, &results), VQ_PHYSIOGNOMY_BAD_IMAGE);
    EXPECT_TRUE(Logged(logPath, "x PhysiognomyMgr::Prevent, error: [PreprocessedInputs:faceConfidenceImage] check "
                                "image channels failed, [3] vs [1], input index is [1]"));
    // cv::Mat takes rows then columns, so a 32-row, 31-column image is logged as "31 x 32" against
    // "32 x 32".
    inputs[1].faceConfidenceImage = cv::Mat(32, 31, CV_8UC1, cv::Scalar(50));
    EXPECT_EQ(mgr.AnalyzeFaceDirectly(inputs, 0x80, true, &results), VQ_PHYSIOGNOMY_BAD_IMAGE);
    EXPECT_TRUE(Logged(logPath, "x PhysiognomyMgr::Prevent, error: [PreprocessedInputs:faceConfidenceImage] check "
                                "image size failed, [31 x 32] vs [32 x 32], input index is [1]"));
    inputs[1].faceConfidenceImage = cv::Mat(32, 32, CV_8UC1, cv::Scalar(90));
    // Age is not served through AnalyzeFaceDirectly, so 0x81 is refused while 0x80 alone succeeds.
    EXPECT_EQ(mgr.AnalyzeFaceDirectly(inputs, 0x81, true, &results), VQ_PHYSIOGNOMY_OPTION_UNSERVED);
    ASSERT_EQ(mgr.AnalyzeFaceDirectly(inputs, 0x80, true, &results), VQ_PHYSIOGNOMY_SUCCESS);
    ASSERT_EQ(results.size(), 2u);
    // The second record gets the face confidence reported by the container's network.
    EXPECT_FLOAT_EQ(results[1].faceConfidence, 0.95f);
    EXPECT_TRUE(Logged(logPath, "o PhysiognomyMgr::AnalyzeFaceDirectly .. get [face-confidence] .. ok"));
}

TEST_F(Manager, GoldenLinesOfAnAnalysis) {
    ASSERT_EQ(LoadAll(0x14), VQ_PHYSIOGNOMY_SUCCESS);
    // Pins the time written into each line, so whole lines can be compared exactly.
    physio_test::FixedClock clock;
    // Removing the file and enabling the log again starts a new file, which begins with its
    // opening lines.
    std::remove(logPath.c_str());
    ASSERT_TRUE(mgr.EnableLog(logPath.c_str()));
    ResultList results;
    ASSERT_EQ(mgr.AnalyzeFace(image, {{100, 100, 200, 200}}, 0x14, true, &results), VQ_PHYSIOGNOMY_SUCCESS);
    {
        // The hat network fails on its run.
        const long target = synapse_seam::ForwardCount() + 1;
        // The hook refuses only the next forward pass, whose count is the current count plus 1.
        // Within the second call that is the hat network's first pass.
        synapse_seam::SetForwardHook([target](const Synapse&) { return synapse_seam::ForwardCount() != target; });
        EXPECT_EQ(mgr.AnalyzeFace(image, {{100, 100, 200, 200}}, 0x14, true, &results), VQ_PHYSIOGNOMY_FAILURE);
        // Clearing the hook lets later forward passes, in this and other tests, run normally.
        synapse_seam::SetForwardHook({});
    }
    const std::string t = std::string(physio_test::kFixedTime) + " | ";
    std::vector<std::string> lines = physio_test::LogLines(logPath);
    ASSERT_GE(lines.size(), 6u);
    // Drops the six opening lines the new file starts with. What remains are the two analyses.
    lines.erase(lines.begin(), lines.begin() + 6);  // the new file's opening lines
    // The first call runs hat then gender and finishes. The second stops at hat, with no finish
    // line.
    const std::vector<std::string> want = {
        "o " + t + "PhysiognomyMgr::AnalyzeFace .. start",
        "o " + t + "PhysiognomyMgr::AnalyzeFace .. Prevent .. ok",
        "o " + t + "PhysiognomyMgr::AnalyzeFace .. get [hat] .. start",
        "o " + t + "PhysiognomyMgr::AnalyzeFace .. get [hat] .. finish",
        "o " + t + "PhysiognomyMgr::AnalyzeFace .. get [gender] .. start",
        "o " + t + "PhysiognomyMgr::AnalyzeFace .. get [gender] .. finish",
        "o " + t + "PhysiognomyMgr::AnalyzeFace .. finish",
        "o " + t + "PhysiognomyMgr::AnalyzeFace .. start",
        "o " + t + "PhysiognomyMgr::AnalyzeFace .. Prevent .. ok",
        "o " + t + "PhysiognomyMgr::AnalyzeFace .. get [hat] .. start",
        // The module, loaded before this file was opened, writes into it too.
        "x " + t + "AnalyzeBase::AnalyzeBase ... get attribute failed, forward error",
        "x " + t + "PhysiognomyMgr::AnalyzeFace .. get [hat] failed, infer error",
    };
    // Whole lines are compared, time included, which is why the clock is pinned.
    EXPECT_EQ(lines, want);
}

TEST_F(Manager, ConsoleLinesOnlyWhenAskedFor) {
    ASSERT_EQ(LoadAll(0x400), VQ_PHYSIOGNOMY_SUCCESS);
    physio_test::FixedClock clock;
    PhysiognomyMgr quiet;
    // EnableLog fails for a folder that does not exist and for a null path. The manager still
    // loads and works without a log file.
    EXPECT_FALSE(quiet.EnableLog("/nonexistent-folder/physiognomy.log"));
    EXPECT_FALSE(quiet.EnableLog(nullptr));
    ASSERT_EQ(quiet.LoadModelFromFile(physio_test::ContainerPath().c_str(), 0x400, -1), VQ_PHYSIOGNOMY_SUCCESS);
    ResultList results;
    testing::internal::CaptureStderr();
    ASSERT_EQ(quiet.AnalyzeFace(image, {{0, 0, 64, 64}}, 0x400, true, &results), VQ_PHYSIOGNOMY_SUCCESS);
    // With no log file and console output off, a successful call writes nothing to stderr.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // Turns on the console copy of each log line.
    quiet.PrintLog(true);
    testing::internal::CaptureStderr();
    // Bit 0x1000 needs the skin module, which loading 0x400 did not provide.
    ASSERT_EQ(quiet.AnalyzeFace(image, {{0, 0, 64, 64}}, 0x1000, true, &results), VQ_PHYSIOGNOMY_OPTION_UNSERVED);
    const std::string out = testing::internal::GetCapturedStderr();
    const std::string t = physio_test::kFixedTime;
    // On the console the start line carries the mark "-", while failures carry "x".
    EXPECT_NE(out.find("- " + t + " | PhysiognomyMgr::AnalyzeFace .. start\n"), std::string::npos) << out;
    EXPECT_NE(out.find("x " + t + " | PhysiognomyMgr::AnalyzeFace .. get [skin] .. failed, module not initialized\n"),
              std::string::npos)
        << out;
}

TEST_F(Manager, NothingBeforeALoad) {
    ResultList results(1);
    results[0].age = 3;
    // All three analysis entries return NOT_LOADED before any load, and they leave the records and
    // the log untouched.
    EXPECT_EQ(mgr.AnalyzeFace(image, {{0, 0, 10, 10}}, 0x400, true, &results), VQ_PHYSIOGNOMY_NOT_LOADED);
    EXPECT_EQ(mgr.AnalyzeAlignedFace({image}, 0x1, true, &results), VQ_PHYSIOGNOMY_NOT_LOADED);
    EXPECT_EQ(mgr.AnalyzeFaceDirectly({}, 0x80, true, &results), VQ_PHYSIOGNOMY_NOT_LOADED);
    EXPECT_EQ(results[0].age, 3);
    // Only the line written by EnableLog is in the file, so refused calls before a load write no
    // log lines.
    EXPECT_EQ(Texts(logPath), std::vector<std::string>({"o PhysiognomyMgr::EnableLog .. start logging ..."}));
    EXPECT_EQ(mgr.GetSDKVers(), "Physiognomy not initialized");
}

TEST_F(Manager, NamedOutputModulesOnTheGpuDeviceType) {
    // Device 0 is passed in place of -1.
    ASSERT_EQ(LoadAll(0x10010, 0), VQ_PHYSIOGNOMY_SUCCESS);
    ResultList results;
    EXPECT_EQ(mgr.AnalyzeFace(image, {{10, 10, 100, 100}}, 0x10, true, &results), VQ_PHYSIOGNOMY_SUCCESS);
    // Adding bit 0x10000 turns a working 0x10 call into NOT_SUPPORTED, and the landmark step is
    // logged as the one that failed.
    EXPECT_EQ(mgr.AnalyzeFace(image, {{10, 10, 100, 100}}, 0x10010, true, &results), VQ_PHYSIOGNOMY_NOT_SUPPORTED);
    EXPECT_TRUE(Logged(logPath, "x PhysiognomyMgr::AnalyzeFace .. get [landmark] failed, infer error"));
}

// Libraries pass vectors of the record to each other: its fields keep their
// order, and a copy carries its own vectors.
TEST(PhysiognomyApi, ResultRecordLayout) {
    using R = vqPhysiognomyResults_t;
    // Offsets listed in declaration order. Sorted offsets show the fields are laid out in that
    // order.
    const size_t order[] = {
        offsetof(R, age),         offsetof(R, ageGroup),        offsetof(R, emotion),         offsetof(R, race),
        offsetof(R, glass),       offsetof(R, gmoGlass),        offsetof(R, gender),          offsetof(R, hat),
        offsetof(R, procedureMask), offsetof(R, gmoMask),       offsetof(R, photoQuality),    offsetof(R, occlusion),
        offsetof(R, faceConfidence), offsetof(R, yaw),          offsetof(R, pitch),           offsetof(R, roll),
        offsetof(R, skin),        offsetof(R, eyeOpen),         offsetof(R, eyeOpenMirrored), offsetof(R, mouthOpen),
        offsetof(R, clarity),     offsetof(R, brightness),      offsetof(R, landmarkScores),
        offsetof(R, landmarkOcclusionScores), offsetof(R, faceFilter), offsetof(R, motionBlur),
        offsetof(R, keyPoints),   offsetof(R, hatScore),        offsetof(R, genderScore),
        offsetof(R, procedureMaskScore), offsetof(R, eyeDistance), offsetof(R, glassScore),
        offsetof(R, sunglassScore), offsetof(R, gmoGlassScores), offsetof(R, gmoMaskScore),
        offsetof(R, gmoOcclusionScore), offsetof(R, ageGroupScores), offsetof(R, emotionScores)};
    EXPECT_TRUE(std::is_sorted(std::begin(order), std::end(order)));
#if defined(__x86_64__)
    // The total size is checked on x86-64 only, since the layout of vectors and padding can differ
    // on other targets.
    EXPECT_EQ(sizeof(R), 240u);
#endif
    R a;
    ExpectDefault(a);
    a.keyPoints = {1, 2};
    // A copy owns its own key-point vector, so changing b leaves a unchanged.
    R b = a;
    b.keyPoints[0] = 9;
    EXPECT_EQ(a.keyPoints[0], 1);
}

TEST(PhysiognomyApi, CopyAssignmentSharesOneManager) {
    vqPhysiognomy::Physiognomy kept;
    {
        vqPhysiognomy::Physiognomy loaded;
        ASSERT_EQ(loaded.LoadModelFromFile(physio_test::ContainerPath().c_str(), 0x400, -1), VQ_PHYSIOGNOMY_SUCCESS);
        // Assignment makes both objects use one manager. Assigning an object to itself must leave
        // it working.
        kept = loaded;
        kept = kept;
    }
    // The manager outlives the object it came from.
    std::vector<vqPhysiognomyResults_t> results;
    // The manager stays usable after the object it was loaded through is destroyed.
    ASSERT_EQ(kept.AnalyzeFace(physio_test::GreyPicture(100, 100, 51), {{0, 0, 100, 100}}, 0x400, true, &results),
              VQ_PHYSIOGNOMY_SUCCESS);
    // A flat grey of 51 gives brightness 51 / 255 = 0.2.
    EXPECT_FLOAT_EQ(results[0].brightness, 0.2f);
    EXPECT_EQ(kept.GetSDKVers(), "1.4.1.20210705_pose0414");
    EXPECT_EQ(kept.GetModelVers(), "20210705");
}

}  // namespace
