// Places the landmarks of one face with the SDM landmark detector: detected
// in a face box of an image, then tracked through further frames. Prints per
// image the landmark count, the score, the points and the three pose angles.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "physiognomy/keypoint_detector.h"
#include "sdm/embedded_model.h"
#include "vqtool/number_args.h"
#include "vqtool/plain_args.h"

namespace {

void usage(FILE* to = stderr) {
    std::fprintf(to,
                 "usage: sdm-landmarks [--model FILE [--track-model FILE]] IMAGE X Y W H [FRAME...]\n"
                 "  --model FILE        SDM landmark model (default: the library's embedded nine-point model)\n"
                 "  --track-model FILE  model for tracking the frames (default: the --model file)\n"
                 "  IMAGE X Y W H       the image and the face box in it, in pixels\n"
                 "  FRAME...            further images, the face tracked from one to the next\n");
}

struct Options {
    std::string model, trackModel, image;
    int box[4] = {0, 0, 0, 0};
    std::vector<std::string> frames;
};

// -1 with o filled from the command line; else the exit status, said (the
// usage for arguments the tool cannot take).
int parse(int argc, char** argv, Options& o) {
    std::vector<std::string> rest;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--model" && i + 1 < argc) {
            o.model = argv[++i];
        } else if (a == "--track-model" && i + 1 < argc) {
            o.trackModel = argv[++i];
        } else if (vqtool::LooksLikeOption(argv[i])) {
            vqtool::SayNotTaken("sdm-landmarks", argv[i], {"--model", "--track-model"});
            usage();
            return 2;
        } else {
            rest.push_back(a);
        }
    }
    if (rest.size() < 5 || (!o.trackModel.empty() && o.model.empty())) {
        usage();
        return 2;
    }
    o.image = rest[0];
    // A box may reach past the image (the detector says so), within a
    // million pixels; its sides are at least one.
    const char* const names[4] = {"X", "Y", "W", "H"};
    for (int k = 0; k < 4; ++k) {
        if (!vqtool::ReadWhole("sdm-landmarks", names[k], rest[1 + k].c_str(), k < 2 ? -1000000 : 1,
                               1000000, &o.box[k]))
            return 2;
    }
    o.frames.assign(rest.begin() + 5, rest.end());
    return -1;
}

bool load(sdm::IKeyPointDetector& detector, const Options& o) {
    if (o.model.empty()) {
        const char* data = sdm::EmbeddedModelData();
        const std::size_t size = sdm::EmbeddedModelSize();
        return detector.ModelLoad(data, size, 0, data, size, 0);
    }
    const std::string& track = o.trackModel.empty() ? o.model : o.trackModel;
    return detector.InitDetTrackModel(o.model.c_str(), track.c_str());
}

// Prints the stored landmarks of the last call; fills `points` with them.
void report(sdm::IKeyPointDetector& detector, const std::string& name, std::vector<float>* points) {
    int n = 0;
    detector.GetKeyPointsNum(n);
    points->assign(2 * static_cast<std::size_t>(n), 0.f);
    float score = 0;
    detector.GetKeyPoints(points->data(), score);
    std::printf("%s: %d landmarks, score %.6f\n", name.c_str(), n, score);
    for (int i = 0; i < n; ++i) {
        std::printf("  %d: %.2f %.2f\n", i, (*points)[i], (*points)[n + i]);
    }
    float angles[3];
    if (detector.GetPoseAngles(nullptr, angles)) {
        std::printf("  angles: %.2f %.2f %.2f\n", angles[0], angles[1], angles[2]);
    } else {
        std::printf("  angles: none\n");
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        usage(stdout);
        return 0;
    }
    const int status = parse(argc, argv, o);
    if (status >= 0) return status;
    sdm::IKeyPointDetector detector;
    if (!load(detector, o)) {
        std::fprintf(stderr, "sdm-landmarks: cannot load the model %s\n",
                     o.model.empty() ? "(embedded)" : o.model.c_str());
        return 1;
    }
    std::vector<float> points;
    for (std::size_t k = 0; k <= o.frames.size(); ++k) {
        const std::string& name = k == 0 ? o.image : o.frames[k - 1];
        cv::Mat image = cv::imread(name, cv::IMREAD_COLOR);
        if (image.empty()) {
            std::fprintf(stderr, "sdm-landmarks: cannot read an image from %s\n", name.c_str());
            return 1;
        }
        const bool ok = k == 0 ? detector.DetProcForData(image.data, image.cols, image.rows, 3, o.box[0], o.box[1],
                                                         o.box[2], o.box[3])
                               : detector.DetProcForData(image.data, image.cols, image.rows, 3, points.data());
        if (!ok) {
            std::fprintf(stderr, "sdm-landmarks: no landmarks in %s\n", name.c_str());
            return 1;
        }
        report(detector, name, &points);
    }
    return 0;
}
