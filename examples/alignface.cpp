// An integrator's program in C++: finds the faces of photos with the face
// detector (libSpotter), aligns each one onto the five-point template with
// Prism's aligner (libPrism) and compares every pair with the face features
// (libFaceMatch). Feature models compare faces aligned the way they were
// trained: the public embedder of models/real needs the 112 x 112 five-point
// alignment, and plain box crops score close to chance.
//
//   c++ -std=c++17 examples/alignface.cpp -o alignface
//       $(pkg-config --cflags --libs varnoq-prism varnoq-facematch varnoq-spotter)
//   ./alignface <prefix>/lib/varnoq/models/real photo.jpg [photo.jpg...]
#include <cstdio>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "facematch/VarnoqRecog.h"
#include "facematch/facematch_codes.h"
#include "prism/keypoint_aligner.h"
#include "prism/prism_codes.h"
#include "spotter/ISpotter.h"
#include "spotter/spotter_codes.h"

namespace {

constexpr int kAlignedSide = 112;  // the embedder's input
constexpr int kMaxFaces = 16;

// The faces of one photo, each aligned from its five key points (eyes, nose,
// mouth corners, as the detector gives them).
bool AlignedFaces(ISpotter& detector, const std::string& path, std::vector<cv::Mat>& faces) {
    const cv::Mat photo = cv::imread(path, cv::IMREAD_COLOR);
    if (photo.empty()) {
        std::fprintf(stderr, "alignface: %s is no picture\n", path.c_str());
        return false;
    }
    std::vector<cv::Rect_<int>> boxes(kMaxFaces);
    std::vector<float> scores(kMaxFaces);
    int count = kMaxFaces;
    TYPE_RET_DET_DL r = detector.DoDetection(photo, boxes.data(), count, scores.data(), nullptr, {}, false);
    std::vector<std::vector<float>> points;
    if (r == DET_DL_OK) r = detector.GetKeyPoints(points);
    if (r != DET_DL_OK) {
        std::fprintf(stderr, "alignface: %s: detection failed: %d (%s)\n", path.c_str(), r, spotter_code_text(r));
        return false;
    }
    VqTensorRTKeyPointDet::IVqKeyPointDetectionRT aligner;  // aligning needs no network
    const int h = photo.rows, w = photo.cols;
    for (int i = 0; i < count && i < static_cast<int>(points.size()) && points[i].size() >= 10; ++i) {
        std::vector<std::vector<VqTensorRTKeyPointDet::face_keypoint>> five(1);
        for (int k = 0; k < 5; ++k) five[0].push_back({points[i][2 * k], points[i][2 * k + 1]});
        cv::Mat aligned(kAlignedSide, kAlignedSide, CV_8UC3);
        const int a = aligner.AlignDataByKpts(photo.data, 1, &h, &w, five, aligned.data, kAlignedSide, 0);
        if (a != VqTensorRTKeyPointDet::KPD_OK) {
            std::fprintf(stderr, "alignface: %s: face %d: %d (%s)\n", path.c_str(), i, a, prism_code_text(a));
            continue;
        }
        std::printf("%s: face %d at %d,%d %dx%d\n", path.c_str(), static_cast<int>(faces.size()), boxes[i].x,
                    boxes[i].y, boxes[i].width, boxes[i].height);
        faces.push_back(aligned);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const char* const usage =
        "usage: alignface MODELS_DIR PHOTO...\n"
        "  Finds the faces of the photos with the networks of MODELS_DIR, aligns each\n"
        "  one and prints the similarity of every pair.\n";
    if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        std::fputs(usage, stdout);
        return 0;
    }
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '-' && argv[i][1] != '\0') {
            std::fprintf(stderr, "alignface: unknown option %s\n%s", argv[i], usage);
            return 2;
        }
    }
    if (argc < 3) {
        std::fputs(usage, stderr);
        return 2;
    }
    const std::string models = argv[1];
    std::string spotter = models + "/spotter";
    ISpotter detector;
    const TYPE_RET_DET_DL d = detector.LoadModel(&spotter[0], -1);
    if (d != DET_DL_OK) {
        std::fprintf(stderr, "alignface: %s: %d (%s)\n", spotter.c_str(), d, spotter_code_text(d));
        return 1;
    }
    VarnoqRecog features;
    const FaceMatchError f = features.init(models + "/facematch.xml", "", FACEMATCH_PATTERN_EXTRACT, 1, {});
    if (f != FACEMATCH_OK) {
        std::fprintf(stderr, "alignface: facematch.xml: %d (%s)\n", f, facematch_code_text(f));
        return 1;
    }
    std::vector<cv::Mat> faces;
    for (int i = 2; i < argc; ++i)
        if (!AlignedFaces(detector, argv[i], faces)) return 1;
    if (faces.empty()) {
        std::fprintf(stderr, "alignface: no face found\n");
        return 1;
    }
    cv::Mat rows, similarity;
    FaceMatchError r = features.GetSymmetryFeature(faces, rows);
    if (r == FACEMATCH_OK) r = features.SymmetryComputeSimilarity(rows, rows, similarity);
    if (r != FACEMATCH_OK) {
        std::fprintf(stderr, "alignface: features: %d (%s)\n", r, facematch_code_text(r));
        return 1;
    }
    for (int a = 0; a < similarity.rows; ++a)
        for (int b = a + 1; b < similarity.cols; ++b)
            std::printf("faces %d and %d: similarity %.3f\n", a, b, similarity.at<float>(a, b));
    return 0;
}
