// The landmark detector with models trained on drawn faces (written by the
// sdm_face_models fixture): it finds the landmarks, follows a face that
// turns over frames, and keeps detect-mode output unsmoothed.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "physiognomy/keypoint_detector.h"
#include "sdm/function.h"
#include "sdm_synthetic_faces.h"
#include "sdm_test_models.h"

using namespace sdm_test;

namespace {

// Reads the whole named file from the SDM_FACE_MODELS directory into a string. If the file cannot
// be opened, nothing is inserted and the string stays empty, so the EXPECT reports which fixture
// output is missing and the empty string makes the later ModelLoad fail instead of crashing here.
std::string readModel(const char* name) {
    std::ifstream in(std::string(SDM_FACE_MODELS) + "/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    EXPECT_FALSE(s.str().empty()) << "run the sdm_face_models fixture first: " << name;
    return s.str();
}

// The function-local static reads the file once per process, and both tests share that copy; an
// empty result from a failed read is kept for the rest of the run.
const std::string& detectModel() {
    static const std::string model = readModel("faces_detect.sdm");
    return model;
}

const std::string& trackModel() {
    static const std::string model = readModel("faces_track.sdm");
    return model;
}

// Hands the detect model and then the track model to ModelLoad as pointer and size pairs, and
// returns ModelLoad's own result.
bool loadTrained(sdm::IKeyPointDetector* d) {
    const std::string& det = detectModel();
    const std::string& track = trackModel();
    return d->ModelLoad(det.data(), det.size(), 0, track.data(), track.size(), 0);
}

// Eighteen slots hold 9 landmarks, x values at 0..8 and y values at 9..17, as the tests index
// them. The -9 fill makes any slot GetKeyPoints leaves unwritten stand out; the score is read but
// dropped.
std::vector<float> keyPoints(sdm::IKeyPointDetector& d) {
    std::vector<float> points(18, -9.f);
    float score = -9.f;
    EXPECT_TRUE(d.GetKeyPoints(points.data(), score));
    return points;
}

// The average face placed in a face box.
cv::Mat placedCanonical(const cv::Rect& box) {
    // canonicalFace points are fractions of the box, so they map to pixels as box origin plus
    // fraction times box size. Example: box.x 100, width 90, p.x 0.3 gives x 127. This is the
    // baseline answer that a detector which did nothing would give.
    std::vector<cv::Point2d> points;
    for (const auto& p : canonicalFace()) {
        points.emplace_back(box.x + p.x * box.width, box.y + p.y * box.height);
    }
    return toColumn(points);
}

// Widens the floats into an 18x1 CV_64F column in the same x-then-y order, so landmarkError can
// compare detector output with toColumn results.
cv::Mat asColumn(const std::vector<float>& v) {
    cv::Mat c(static_cast<int>(v.size()), 1, CV_64F);
    for (std::size_t i = 0; i < v.size(); ++i) {
        c.at<double>(static_cast<int>(i)) = v[i];
    }
    return c;
}

}  // namespace

TEST(SdmFaces, TrainedModelFindsAndFollowsATurningFace) {
    sdm::IKeyPointDetector d;
    captureStderr([&] { ASSERT_TRUE(loadTrained(&d)); });

    // Detection from a face box on faces the model has not seen.
    double before = 0;
    double after = 0;
    // Each face differs in centre, size, angle and noise seed. Example f = 5: centre (185, 115),
    // size 120, -12 + 25 = 13 degrees, seed 55.
    const int faces = 6;
    for (int f = 0; f < faces; ++f) {
        FacePose pose;
        pose.centre = cv::Point2d(150 + 7 * f, 130 - 3 * f);
        pose.size = 90 + 6 * f;
        pose.degrees = -12 + 5 * f;
        pose.seed = 50 + f;
        // The box built below is shifted left, not at all, or right as f % 3 is 0, 1 or 2, by 5 %
        // of the face size, and always down by 4 %. Example f = 2, size 102: x +5, y +4.
        cv::Mat image = drawFace(pose, cv::Size(320, 280));
        // A face detector's box is never exact.
        const cv::Rect box = faceBox(pose) + cv::Point(cvRound(pose.size * 0.05 * (f % 3 - 1)), cvRound(pose.size * 0.04));
        const std::vector<cv::Point2d> truth = faceLandmarks(pose);
        captureStderr(
            [&] { ASSERT_TRUE(d.DetProcForData(image.data, 320, 280, 1, box.x, box.y, box.width, box.height)); });
        // `after` sums the detector's error and `before` sums the error of the unrefined mean
        // shape in the same shifted box, both measured against the drawn truth with pose.size as
        // the scale.
        after += landmarkError(asColumn(keyPoints(d)), truth, pose.size);
        before += landmarkError(placedCanonical(box), truth, pose.size);
    }
    // The detector must average under 0.025 per face and also at least halve the error of simply
    // placing the mean shape.
    EXPECT_LT(after / faces, 0.025);
    EXPECT_LT(after, 0.5 * before);

    // Tracking over frames in which the face turns 4 degrees at a time.
    FacePose pose{{160, 140}, 100, 0, 77};
    // Only the first frame starts from a box. Each later frame calls the overload that takes the
    // previous frame's 18 key points, so every result feeds the next frame.
    cv::Mat first = drawFace(pose, cv::Size(320, 280));
    const cv::Rect box = faceBox(pose);
    captureStderr([&] { ASSERT_TRUE(d.DetProcForData(first.data, 320, 280, 1, box.x, box.y, box.width, box.height)); });
    std::vector<float> previous = keyPoints(d);
    for (int frame = 1; frame <= 10; ++frame) {
        // The face turns 4 degrees and moves 2 px right per frame, reaching 40 degrees and x = 180
        // at frame 10.
        pose.degrees = 4.0 * frame;
        pose.centre.x += 2;
        cv::Mat image = drawFace(pose, cv::Size(320, 280));
        captureStderr([&] { ASSERT_TRUE(d.DetProcForData(image.data, 320, 280, 1, previous.data())) << frame; });
        previous = keyPoints(d);
        const cv::Mat found = asColumn(previous);
        const std::vector<cv::Point2d> truth = faceLandmarks(pose);
        EXPECT_LT(landmarkError(found, truth, pose.size), 0.025) << "frame " << frame;
        // Angle in degrees of the line from landmark 1 to landmark 4, using x at indices 1 and 4
        // and y at 10 and 13. Example: landmark 4 at 40 px right of and 40 px below landmark 1
        // gives 45. The found angle must follow the drawn rotation within 4 degrees.
        const double eyeLine =
            std::atan2(found.at<double>(9 + 4) - found.at<double>(9 + 1), found.at<double>(4) - found.at<double>(1)) *
            180 / CV_PI;
        EXPECT_NEAR(eyeLine, pose.degrees, 4.0) << "frame " << frame;
        // Only the call's success is checked after each tracked frame; the three angles are not
        // compared.
        float angles[3];
        EXPECT_TRUE(d.GetPoseAngles(nullptr, angles));
    }
}

TEST(SdmFaces, DetectModeKeepsItsOutputTrackModeKeepsTheSmoothedOne) {
    // Two separately parsed copies of the models feed the free functions, so the detector object's
    // output can be compared with direct calls on the same data.
    Loaded detect;
    Loaded track;
    captureStderr([&] {
        ASSERT_EQ(sdm::ParseModelBuffer(detectModel().data(), detectModel().size(), &detect.model, &detect.params, 0), 1);
        ASSERT_EQ(sdm::ParseModelBuffer(trackModel().data(), trackModel().size(), &track.model, &track.params, 0), 1);
    });
    sdm::IKeyPointDetector d;
    captureStderr([&] { ASSERT_TRUE(loadTrained(&d)); });

    FacePose pose{{120, 120}, 100, 0, 91};
    cv::Mat image = drawFace(pose, cv::Size(240, 240));
    const cv::Rect box = faceBox(pose);
    captureStderr([&] { ASSERT_TRUE(d.DetProcForData(image.data, 240, 240, 1, box.x, box.y, box.width, box.height)); });
    cv::Mat detected;
    // DetectLandmarks runs from the same box on the same image. The exact equality below, after
    // casting to float, shows the object stores the detect result unchanged.
    captureStderr([&] { ASSERT_TRUE(sdm::DetectLandmarks(&image, &detect.model, &detect.params, &box, &detected)); });
    const std::vector<float> stored = keyPoints(d);
    for (int i = 0; i < 18; ++i) {
        EXPECT_EQ(stored[i], static_cast<float>(detected.at<double>(i)));
    }

    // The next frame, barely changed: tracking output is smoothed towards the
    // filters' state, each landmark by less than 3 % of the eye-to-mouth
    // distance.
    pose.centre.x += 0.6;
    cv::Mat next = drawFace(pose, cv::Size(240, 240));
    // TrackLandmarks refines `tracked` in place, starting from the stored detection, to give raw
    // tracking output. The object then tracks the same frame from the same start, so any
    // difference between the two comes from its smoothing.
    cv::Mat tracked = asColumn(stored);
    captureStderr([&] { ASSERT_TRUE(sdm::TrackLandmarks(&next, &track.model, &track.params, &tracked)); });
    captureStderr([&] { ASSERT_TRUE(d.DetProcForData(next.data, 240, 240, 1, stored.data())); });
    const std::vector<float> smoothed = keyPoints(d);
    // Largest point distance over the 9 landmarks between smoothed and raw tracking.
    double moved = 0;
    for (int i = 0; i < 9; ++i) {
        const double dx = smoothed[i] - tracked.at<double>(i);
        const double dy = smoothed[9 + i] - tracked.at<double>(9 + i);
        moved = std::max(moved, std::sqrt(dx * dx + dy * dy));
    }
    // Smoothing must change something (over 1e-3 px) but stay under 3 % of a 50 px eye-to-mouth
    // distance, that is 1.5 px.
    EXPECT_GT(moved, 1e-3);
    EXPECT_LT(moved, 0.03 * 50);
}

