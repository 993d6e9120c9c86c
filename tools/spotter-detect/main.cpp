// spotter-detect: finds faces in one picture with a face detector model
// folder and prints each face's box, score and key points.
//
//   spotter-detect MODEL_FOLDER IMAGE [DEVICE]
//
// DEVICE is the load's device: -1 (the default) on this thread, -2 over
// worker threads per stage, 0 or more on the second device type.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "spotter/ISpotter.h"
#include "spotter/spotter_codes.h"
#include "vqtool/number_args.h"
#include "vqtool/plain_args.h"

namespace {

constexpr int kMaxFaces = 64;

}  // namespace

int main(int argc, char** argv) {
    int device = -1;
    const bool help = argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0);
    if (help || vqtool::SayFirstOption(argc, argv, "spotter-detect") || argc < 3 || argc > 4) {
        std::fprintf(help ? stdout : stderr, "usage: spotter-detect MODEL_FOLDER IMAGE [DEVICE]\n"
                             "  DEVICE: -1 this thread (default), -2 worker threads, 0.. second device type\n");
        return help ? 0 : 2;
    }
    if (argc == 4 && !vqtool::ReadWhole("spotter-detect", "DEVICE", argv[3], -2, 64, &device))
        return 2;
    const cv::Mat image = cv::imread(argv[2], cv::IMREAD_COLOR);
    if (image.empty()) {
        std::fprintf(stderr, "spotter-detect: cannot read the picture %s\n", argv[2]);
        return 1;
    }
    ISpotter spotter;
    std::string folder = argv[1];
    const TYPE_RET_DET_DL loaded = spotter.LoadModel(&folder[0], device);
    if (loaded != DET_DL_OK || spotter.Empty()) {
        std::fprintf(stderr, "spotter-detect: cannot load the model folder %s: code %d (%s)\n", argv[1],
                     static_cast<int>(loaded), spotter_code_text(loaded));
        return 1;
    }
    std::vector<cv::Rect_<int>> faces(kMaxFaces);
    std::vector<float> scores(kMaxFaces);
    int count = kMaxFaces;
    const TYPE_RET_DET_DL r = spotter.DoDetection(image, faces.data(), count, scores.data(), nullptr, {}, false);
    if (r != DET_DL_OK) {
        std::fprintf(stderr, "spotter-detect: detection failed: code %d (%s)\n", static_cast<int>(r),
                     spotter_code_text(r));
        return 1;
    }
    std::vector<std::vector<float>> points;
    spotter.GetKeyPoints(points);  // a model without key points leaves the list empty
    std::printf("faces: %d\n", count);
    for (int i = 0; i < count; ++i) {
        const cv::Rect_<int>& f = faces[static_cast<size_t>(i)];
        std::printf("face %d: box %d %d %d %d score %.4f points", i, f.x, f.y, f.width, f.height,
                    scores[static_cast<size_t>(i)]);
        if (static_cast<size_t>(i) < points.size()) {
            const std::vector<float>& p = points[static_cast<size_t>(i)];
            for (size_t k = 0; k + 1 < p.size(); k += 2) std::printf(" %.1f,%.1f", p[k], p[k + 1]);
        }
        std::printf("\n");
    }
    return 0;
}
