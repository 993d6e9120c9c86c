// The public networks on real photos: the face detector finds the people in
// them, the embedder tells one person from another, and the anti-spoofing
// net gives steady scores. The photos come from the import (models/README.md);
// the group photos' head counts were checked by eye on drawn boxes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "real_faces.h"

namespace {

using realfaces::Face;
using realfaces::Pipeline;

// Reads a photo from the REAL_PHOTOS folder in 8-bit colour; a file that cannot be read fails the
// test but still returns the empty matrix, so the caller's own checks decide whether to go on.
cv::Mat Photo(const std::string& name) {
    const std::string path = std::string(REAL_PHOTOS) + "/" + name;
    cv::Mat photo = cv::imread(path, cv::IMREAD_COLOR);
    if (photo.empty()) ADD_FAILURE() << "cannot read " << path;
    return photo;
}

// One pipeline per device and test program: loading the networks is slow.
Pipeline& Models(int device = -1) {
    // Two lazily built pipelines live for the whole test program: slot 1 serves device -2 and slot
    // 0 serves every other device value, so later tests reuse the networks loaded by the first.
    static std::unique_ptr<Pipeline> pipelines[2];
    std::unique_ptr<Pipeline>& p = pipelines[device == -2 ? 1 : 0];
    if (!p) {
        p = std::make_unique<Pipeline>();
        std::string why;
        // A failed load is reported once; the object stays in its slot, so later calls return it
        // without trying to load again.
        if (!p->Load(REAL_MODELS, device, why)) ADD_FAILURE() << why;
    }
    return *p;
}

std::vector<Face> Detect(const cv::Mat& photo, int device = -1) {
    std::vector<Face> faces;
    // EXPECT rather than ASSERT, so a bad status is recorded and whatever faces were filled in are
    // still returned.
    EXPECT_EQ(Models(device).Detect(photo, faces), DET_DL_OK);
    return faces;
}

bool Inside(const cv::Point2f& p, const cv::Rect& box) {
    // Half-open test: the right and bottom edges are outside, so for a box at (10,10) of size 5x5
    // the x values 10 to 14 pass and 15 fails.
    return p.x >= box.x && p.y >= box.y && p.x < box.x + box.width && p.y < box.y + box.height;
}

}  // namespace

TEST(RealPhotos_Detection, AstronautHasOneUprightFaceOnEveryDevice) {
    const cv::Mat photo = Photo("astronaut.png");
    std::vector<cv::Rect> boxes;
    // The same photo runs on both pipeline slots, and each result is kept in boxes for the
    // comparison after the loop.
    for (int device : {-1, -2}) {
        SCOPED_TRACE("device " + std::to_string(device));
        const std::vector<Face> faces = Detect(photo, device);
        // ASSERT leaves the whole test on a wrong count, so boxes[1] below is only read once both
        // devices have produced one face.
        ASSERT_EQ(faces.size(), 1u);
        const Face& f = faces[0];
        EXPECT_GT(f.score, 0.9f);
        // The face lies in the upper half, between the flag and the shuttle.
        EXPECT_GT(f.box.width, 60);
        EXPECT_LT(f.box.width, 160);
        // br() lies one past the box, so subtracting (1,1) tests its last pixel; the allowed area
        // runs over x 120 to 339 and y 30 to 229.
        EXPECT_TRUE(cv::Rect(120, 30, 220, 200).contains(f.box.tl()) &&
                    cv::Rect(120, 30, 220, 200).contains(f.box.br() - cv::Point(1, 1)))
            << f.box;
        for (const cv::Point2f& p : f.points) EXPECT_TRUE(Inside(p, f.box)) << p << " outside " << f.box;
        // The five landmarks are read in the order left eye, right eye, nose, left mouth corner,
        // right mouth corner; image y grows downwards, so the eyes must have smaller y than the
        // nose and the nose smaller y than the mouth.
        const cv::Point2f &leftEye = f.points[0], &rightEye = f.points[1], &nose = f.points[2];
        const cv::Point2f &mouthLeft = f.points[3], &mouthRight = f.points[4];
        EXPECT_LT(leftEye.x, rightEye.x);
        EXPECT_LT(mouthLeft.x, mouthRight.x);
        EXPECT_LT(std::max(leftEye.y, rightEye.y), nose.y);
        EXPECT_LT(nose.y, std::min(mouthLeft.y, mouthRight.y));
        EXPECT_GT(nose.x, leftEye.x);
        EXPECT_LT(nose.x, rightEye.x);
        boxes.push_back(f.box);
    }
    // Worker threads split the work, not the answer.
    EXPECT_EQ(boxes[0], boxes[1]);
}

TEST(RealPhotos_Detection, GroupPhotosShowAsManyFacesAsPeople) {
    struct Case {
        const char* photo;
        size_t people;
    };
    const Case cases[] = {{"sample1.jpg", 3}, {"sample2.jpg", 3}, {"sample3.jpg", 3},
                          {"sample4.jpg", 4}, {"sample5.jpg", 5}, {"sample6.jpg", 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.photo);
        const cv::Mat photo = Photo(c.photo);
        const std::vector<Face> faces = Detect(photo);
        std::printf("%s: %zu faces\n", c.photo, faces.size());
        EXPECT_EQ(faces.size(), c.people);
        for (size_t i = 0; i < faces.size(); ++i) {
            for (const cv::Point2f& p : faces[i].points) EXPECT_TRUE(Inside(p, faces[i].box)) << "face " << i;
            // One box per person: no two faces overlap much.
            for (size_t j = i + 1; j < faces.size(); ++j)
                EXPECT_LT((faces[i].box & faces[j].box).area(), faces[j].box.area() / 4) << i << " and " << j;
        }
    }
}

// A pyramid factor close to 1 scans many more sizes (and may find a face
// more); it finds every face the usual factor finds, where it finds it.
TEST(RealPhotos_Detection, FactorsCloseToOneFindTheSameFaces) {
    const struct {
        const char* photo;
        float factor;
    } cases[] = {{"astronaut.png", 0.99f}, {"astronaut.png", 0.999f}, {"sample3.jpg", 0.995f}};
    ISpotter& detector = Models().detector();
    PARAM_DET_CAS_DL usualParam{};
    // The current detector parameters are saved so that each case changes only scale_factor and
    // puts the saved set back right after its detection, before any later ASSERT can end the test.
    ASSERT_EQ(detector.GetParam(usualParam), DET_DL_OK);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.photo << " at " << c.factor);
        const cv::Mat photo = Photo(c.photo);
        const std::vector<Face> usual = Detect(photo);
        PARAM_DET_CAS_DL param = usualParam;
        param.scale_factor = c.factor;
        ASSERT_EQ(detector.SetParam(param), DET_DL_OK);
        const std::vector<Face> near = Detect(photo);
        ASSERT_EQ(detector.SetParam(usualParam), DET_DL_OK);
        std::printf("%s at %.3f: %zu faces, %zu at the usual factor\n", c.photo, c.factor,
                    near.size(), usual.size());
        ASSERT_FALSE(usual.empty());
        for (const Face& u : usual) {
            double best = 0;
            for (const Face& n : near)
                best = std::max(
                    best, static_cast<double>((u.box & n.box).area()) / (u.box | n.box).area());
            EXPECT_GT(best, 0.6) << u.box;
        }
    }
}

TEST(RealPhotos_Detection, NoFaceInNoiseOrUpsideDown) {
    cv::Mat noise(480, 640, CV_8UC3);
    cv::randu(noise, cv::Scalar::all(0), cv::Scalar::all(256));
    cv::Mat wall(480, 640, CV_8UC3, cv::Scalar(170, 180, 185));
    cv::Mat grain(wall.size(), CV_8UC3);
    cv::randn(grain, cv::Scalar::all(0), cv::Scalar::all(12));
    wall += grain;
    cv::Mat upsideDown;
    // Flip code 0 mirrors about the horizontal axis, turning the astronaut upside down; a detector
    // that finds only upright faces must return nothing here.
    cv::flip(Photo("astronaut.png"), upsideDown, 0);
    const struct {
        const char* what;
        cv::Mat image;
    } cases[] = {{"noise", noise}, {"plain wall", wall}, {"upside-down astronaut", upsideDown}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(Detect(c.image).empty());
    }
}

TEST(RealPhotos_Features, SameFaceScoresWellAboveDifferentPeople) {
    Pipeline& models = Models();
    const cv::Mat astronaut = Photo("astronaut.png");

    // The astronaut as a camera might give her again.
    cv::Mat shifted, brighter, mirrored, recompressed;
    // The affine matrix moves the image 5 pixels right and 3 down; BORDER_REPLICATE fills the
    // uncovered strip with edge pixels instead of black.
    const cv::Mat shift = (cv::Mat_<double>(2, 3) << 1, 0, 5, 0, 1, 3);
    cv::warpAffine(astronaut, shifted, shift, astronaut.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    // Adds 40 to every channel, saturating at 255.
    astronaut.convertTo(brighter, -1, 1.0, 40);
    cv::flip(astronaut, mirrored, 1);
    std::vector<unsigned char> jpeg;
    ASSERT_TRUE(cv::imencode(".jpg", astronaut, jpeg, {cv::IMWRITE_JPEG_QUALITY, 50}));
    recompressed = cv::imdecode(jpeg, cv::IMREAD_COLOR);
    const struct {
        const char* what;
        cv::Mat image;
    } copies[] = {{"original", astronaut}, {"shifted", shifted}, {"brightened", brighter},
                  {"mirrored", mirrored}, {"JPEG quality 50", recompressed}};
    std::vector<cv::Mat> same;
    // copies[0] is the original, so same[0] is the reference row that every later comparison
    // starts from.
    for (const auto& c : copies) {
        const std::vector<Face> faces = Detect(c.image);
        ASSERT_EQ(faces.size(), 1u) << c.what;
        same.push_back(models.Align(c.image, faces[0]));
        ASSERT_FALSE(same.back().empty()) << c.what;
    }

    // Everyone in the group photos; people in one photo are different people.
    std::vector<cv::Mat> people;
    std::vector<int> photoOf;
    for (int s = 1; s <= 6; ++s) {
        const cv::Mat photo = Photo("sample" + std::to_string(s) + ".jpg");
        // photoOf records the sample number of each aligned face, in the same order as the rows of
        // people.
        for (const Face& f : Detect(photo)) {
            people.push_back(models.Align(photo, f));
            ASSERT_FALSE(people.back().empty());
            photoOf.push_back(s);
        }
    }
    ASSERT_GE(people.size(), 20u);

    cv::Mat sameRows, peopleRows, sameCos, peopleCos, astronautCos;
    ASSERT_EQ(models.Embed(same, sameRows), FACEMATCH_OK);
    ASSERT_EQ(models.Embed(people, peopleRows), FACEMATCH_OK);
    ASSERT_EQ(models.Cosine(sameRows, sameRows, sameCos), FACEMATCH_OK);
    ASSERT_EQ(models.Cosine(peopleRows, peopleRows, peopleCos), FACEMATCH_OK);
    // One row against all group faces gives a 1xN matrix of the astronaut's cosines.
    ASSERT_EQ(models.Cosine(sameRows.row(0), peopleRows, astronautCos), FACEMATCH_OK);

    double lowestSame = 1.0;
    // Column 0 is the original against itself and is skipped, so lowestSame covers only the four
    // altered copies.
    for (int i = 1; i < sameCos.cols; ++i) {
        std::printf("astronaut vs her %s copy: %.3f\n", copies[i].what, sameCos.at<float>(0, i));
        lowestSame = std::min(lowestSame, static_cast<double>(sameCos.at<float>(0, i)));
    }
    double highestDifferent = -1.0;
    for (int i = 0; i < peopleCos.rows; ++i) {
        highestDifferent = std::max(highestDifferent, static_cast<double>(astronautCos.at<float>(0, i)));
        for (int j = i + 1; j < peopleCos.cols; ++j)
            if (photoOf[static_cast<size_t>(i)] == photoOf[static_cast<size_t>(j)])
                highestDifferent = std::max(highestDifferent, static_cast<double>(peopleCos.at<float>(i, j)));
    }
    std::printf("same face: lowest cosine %.3f; different people: highest cosine %.3f; separation %.3f\n",
                lowestSame, highestDifferent, lowestSame - highestDifferent);
    EXPECT_GT(lowestSame, 0.7);
    // Both bounds must hold: a lowest same-face cosine of 0.80 against a highest different cosine
    // of 0.50 gives a separation of 0.30 and passes.
    EXPECT_GT(lowestSame - highestDifferent, 0.25);

    // The feature model's calibrated scores keep the two sides apart too.
    cv::Mat sameScores, astronautScores;
    ASSERT_EQ(models.Similarity(sameRows.row(0), sameRows, sameScores), FACEMATCH_OK);
    ASSERT_EQ(models.Similarity(sameRows.row(0), peopleRows, astronautScores), FACEMATCH_OK);
    double lowestSameScore, highestOtherScore;
    // sameScores also holds the original scored against itself, so its minimum covers all five
    // copies.
    cv::minMaxLoc(sameScores, &lowestSameScore);
    cv::minMaxLoc(astronautScores, nullptr, &highestOtherScore);
    std::printf("calibrated: astronaut copies %.3f and above, other people %.3f and below\n", lowestSameScore,
                highestOtherScore);
    EXPECT_GT(lowestSameScore, 0.9);
    EXPECT_LT(highestOtherScore, 0.5);
}

TEST(RealPhotos_Liveness, ScoresAreFiniteAndRepeat) {
    Pipeline& models = Models();
    size_t faces = 0;
    for (const char* name : {"astronaut.png", "sample1.jpg", "sample2.jpg", "sample3.jpg", "sample4.jpg",
                             "sample5.jpg", "sample6.jpg"}) {
        SCOPED_TRACE(name);
        const cv::Mat photo = Photo(name);
        for (const Face& f : Detect(photo)) {
            int first = 0, second = 0;
            // Each face is scored twice on the same photo; the scores must be equal, finite and
            // between 0 and 1, and both status codes must be SILENT_OK.
            const float a = models.Live(photo, f, first);
            const float b = models.Live(photo, f, second);
            EXPECT_EQ(first, SILENT_OK);
            EXPECT_EQ(second, SILENT_OK);
            EXPECT_TRUE(std::isfinite(a)) << a;
            EXPECT_GE(a, 0.0f);
            EXPECT_LE(a, 1.0f);
            EXPECT_EQ(a, b);
            std::printf("%s face at %d,%d: live %.3f\n", name, f.box.x, f.box.y, a);
            ++faces;
        }
    }
    // Across the seven photos at least 20 faces must have been scored, so the checks above cannot
    // pass merely because detection found few faces.
    EXPECT_GE(faces, 20u);
}
