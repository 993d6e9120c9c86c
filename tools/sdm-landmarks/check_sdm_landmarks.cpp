// sdm-landmarks on drawn faces: the embedded placeholder places its mean
// shape in the box; the trained test models find the landmarks in an image
// and follow the face as it turns over the frames.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "sdm_synthetic_faces.h"
#include "sdm_test_models.h"

using namespace sdm_test;

namespace {

// The tool's exit status and everything it wrote to standard output and standard error, merged.
// status stays -1 when the tool could not be started or did not exit normally.
struct ToolRun {
    int status = -1;
    std::string out;
};

ToolRun runTool(const std::vector<std::string>& args) {
    // Wraps the tool path and each argument in single quotes, so a path with spaces stays one
    // argument. 2>&1 merges error texts into out, which RefusesWhatItCannotUse searches.
    std::string command = std::string("'") + SDM_LANDMARKS_TOOL + "'";
    for (const auto& a : args) {
        command += " '" + a + "'";
    }
    command += " 2>&1";
    ToolRun r;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return r;
    }
    char buf[4096];
    std::size_t got = 0;
    // Reads to end of stream, so the whole output is collected before pclose waits for the tool.
    while ((got = std::fread(buf, 1, sizeof(buf), pipe)) > 0) {
        r.out.append(buf, got);
    }
    const int status = pclose(pipe);
    // pclose gives a wait status. Only a normal exit yields its code; a signal gives -1.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// The landmarks of each image in the tool's output, in order.
std::vector<std::vector<cv::Point2d>> landmarksIn(const std::string& out) {
    std::vector<std::vector<cv::Point2d>> images;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        // A header line such as "face.png: 9 landmarks, score ..." opens a new image. Each later
        // line of the form "  index: x y" adds a point to the newest image. Lines like "  angles:
        // ..." fail the three-field match and are skipped, as are points before any header.
        if (line.find(" landmarks, score ") != std::string::npos) {
            images.emplace_back();
            continue;
        }
        int index = 0;
        double x = 0, y = 0;
        if (!images.empty() && std::sscanf(line.c_str(), "  %d: %lf %lf", &index, &x, &y) == 3) {
            images.back().emplace_back(x, y);
        }
    }
    return images;
}

// Encodes the picture to PNG in memory and returns the path that TempDir::write gives back.
std::string writeFrame(const TempDir& dir, const std::string& name, const cv::Mat& image) {
    std::vector<unsigned char> png;
    cv::imencode(".png", image, png);
    return dir.write(name, std::string(png.begin(), png.end()));
}

}  // namespace

// The embedded model scores 0 and places point i at the box origin plus box size times the mean
// shape. meanShape9 holds nine x values, then nine y values, so point 0 is expected at (110 +
// 100*mean[0], 70 + 100*mean[9]).
TEST(SdmLandmarksTool, EmbeddedModelPlacesItsMeanShapeInTheBox) {
    TempDir dir;
    FacePose pose;
    pose.centre = cv::Point2d(160, 120);
    const std::string image = writeFrame(dir, "face.png", drawFace(pose, cv::Size(320, 240)));
    const ToolRun r = runTool({image, "110", "70", "100", "100"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("face.png: 9 landmarks, score 0.000000"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  angles: "), std::string::npos);
    const auto images = landmarksIn(r.out);
    ASSERT_EQ(images.size(), 1u);
    ASSERT_EQ(images[0].size(), 9u);
    const std::vector<double> mean = meanShape9();
    for (int i = 0; i < 9; ++i) {
        EXPECT_NEAR(images[0][i].x, 110 + 100 * mean[i], 0.01);
        EXPECT_NEAR(images[0][i].y, 70 + 100 * mean[9 + i], 0.01);
    }
}

TEST(SdmLandmarksTool, TrainedModelFollowsATurningFace) {
    TempDir dir;
    FacePose pose;
    pose.centre = cv::Point2d(170, 130);
    pose.size = 105;
    pose.seed = 404;
    std::vector<std::string> args = {"--model", std::string(SDM_FACE_MODELS) + "/faces_detect.sdm", "--track-model",
                                     std::string(SDM_FACE_MODELS) + "/faces_track.sdm"};
    std::vector<std::vector<cv::Point2d>> truth;
    // Seven frames, each turned 5 degrees further, from 0 to -30. Only frame 0 is followed by a
    // box on the command line, so the tool must carry the face through frames 1 to 6 itself.
    for (int frame = 0; frame <= 6; ++frame) {
        pose.degrees = -5.0 * frame;
        // The shift happens before each frame is drawn, so frame 0 is already centred at y 131.5.
        pose.centre.y += 1.5;
        truth.push_back(faceLandmarks(pose));
        const std::string path =
            writeFrame(dir, "frame" + std::to_string(frame) + ".png", drawFace(pose, cv::Size(340, 280)));
        args.push_back(path);
        if (frame == 0) {
            const cv::Rect box = faceBox(pose);
            for (int v : {box.x, box.y, box.width, box.height}) {
                args.push_back(std::to_string(v));
            }
        }
    }
    const ToolRun r = runTool(args);
    ASSERT_EQ(r.status, 0) << r.out;
    const auto images = landmarksIn(r.out);
    ASSERT_EQ(images.size(), truth.size()) << r.out;
    for (std::size_t k = 0; k < images.size(); ++k) {
        ASSERT_EQ(images[k].size(), 9u);
        double error = 0;
        for (int i = 0; i < 9; ++i) {
            error += cv::norm(images[k][i] - truth[k][i]);
        }
        // The mean point error must stay under 3% of the face size: with size 105, under 3.15
        // pixels per point.
        EXPECT_LT(error / 9 / pose.size, 0.03) << "image " << k << "\n" << r.out;
    }
}

TEST(SdmLandmarksTool, RefusesWhatItCannotUse) {
    TempDir dir;
    const std::string image = writeFrame(dir, "face.png", drawFace(FacePose{{100, 100}, 100, 0, 1}, cv::Size(200, 200)));
    const std::string junk = dir.write("junk.sdm", "not a model");
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* text;
    };
    // Too few box numbers, and --track-model without --model, give the usage with status 2. An
    // empty image, a junk model, and a box starting at x 500 in a 200-pixel-wide picture each give
    // status 1 and their message.
    const Case cases[] = {
        {{image, "10", "10"}, 2, "usage: sdm-landmarks"},
        {{"--track-model", junk, image, "10", "10", "50", "50"}, 2, "usage: sdm-landmarks"},
        {{dir.write("empty.png", ""), "10", "10", "50", "50"}, 1, "cannot read an image from"},
        {{"--model", junk, image, "10", "10", "50", "50"}, 1, "cannot load the model"},
        {{image, "500", "10", "50", "50"}, 1, "no landmarks in"},
    };
    for (const auto& c : cases) {
        const ToolRun r = runTool(c.args);
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_NE(r.out.find(c.text), std::string::npos) << r.out;
    }
}
