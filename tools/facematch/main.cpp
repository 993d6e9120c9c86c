// facematch: loads a face features model description, extracts the features
// of two face images and prints the feature length and their calibrated
// similarity scores.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "facematch/facematch_codes.h"
#include "facematch/vq_face_recog.h"
#include "vqtool/plain_args.h"

namespace {

// Owns a handle for the run.
struct Handle {
    // Null until create_handle succeeds; the destructor releases it when main returns by any path.
    FaceMatchHandle h = nullptr;
    ~Handle() { vq_face_recog_release_handle(h); }
};

// Fills `out` with one face's feature. symmetry takes precedence over probe, and neither flag set
// means the filed extractor. `bytes` enters as the buffer's capacity, the model's feature length,
// and comes back as the size written, which becomes rowBytes.
bool features(FaceMatchHandle h, const cv::Mat& image, bool probe, bool symmetry, std::vector<unsigned char>& out,
              unsigned& rowBytes) {
    const int length = vq_face_recog_get_feature_length(h);
    out.assign(static_cast<size_t>(length), 0);
    unsigned bytes = static_cast<unsigned>(out.size());
    // The extractor reads the pixels as one contiguous block, so a non-continuous image is cloned.
    const cv::Mat img = image.isContinuous() ? image : image.clone();
    int r;
    if (symmetry)
        r = vq_face_recog_SymmetryFeature(h, img.data, 1, img.cols, img.rows, img.channels(), out.data(), &bytes);
    else if (probe)
        r = vq_face_recog_GetProbeFeature(h, img.data, 1, img.cols, img.rows, img.channels(), out.data(), &bytes);
    else
        r = vq_face_recog_GetFiledFeature(h, img.data, 1, img.cols, img.rows, img.channels(), out.data(), &bytes);
    // On failure the message goes to stderr and rowBytes is left untouched.
    if (r != FACEMATCH_OK) {
        std::fprintf(stderr, "facematch: feature extraction failed: %d (%s)\n", r, facematch_code_text(r));
        return false;
    }
    rowBytes = bytes;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Help is recognised only as the single argument.
    const bool help = argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0);
    if (help || vqtool::SayFirstOption(argc, argv, "facematch") || argc != 4) {
        std::fprintf(help ? stdout : stderr,
                     "usage: %s <model description.xml> <image A> <image B>\n"
                     "  prints the feature length in bytes, the symmetry score of A and B and\n"
                     "  the match score of A as probe against B as filed face\n",
                     argv[0]);
        // Help goes to stdout with exit 0; a wrong argument count goes to stderr with exit 2.
        return help ? 0 : 2;
    }
    char version[VQ_FACE_RECOG_VERSION_BYTES];
    // The version is read from the description path before any handle exists.
    vq_face_recog_GetVersion(version, argv[1]);
    std::printf("version: %s\n", version);

    Handle handle;
    const int r = vq_face_recog_create_handle(&handle.h, "", argv[1], FACEMATCH_PATTERN_EXTRACT, nullptr, 1);
    if (r != FACEMATCH_OK) {
        std::fprintf(stderr, "facematch: cannot load %s: %d (%s)\n", argv[1], r, facematch_code_text(r));
        return 1;
    }
    cv::Mat images[2];
    for (int i = 0; i < 2; ++i) {
        images[i] = cv::imread(argv[2 + i], cv::IMREAD_COLOR);
        if (images[i].empty()) {
            std::fprintf(stderr, "facematch: cannot read image %s\n", argv[2 + i]);
            return 1;
        }
    }
    std::printf("feature length: %d bytes\n", vq_face_recog_get_feature_length(handle.h));

    std::vector<unsigned char> a, b;
    unsigned rowA = 0, rowB = 0;
    // One score variable serves both comparisons and is printed after each one.
    float score = 0.0f;
    // Both images go through the symmetry extractor, the input SymmetryComputeMatchScore compares.
    if (!features(handle.h, images[0], false, true, a, rowA) || !features(handle.h, images[1], false, true, b, rowB))
        return 1;
    int s = vq_face_recog_SymmetryComputeMatchScore(handle.h, a.data(), rowA, 1, b.data(), rowB, 1, &score);
    if (s != FACEMATCH_OK) {
        std::fprintf(stderr, "facematch: comparison failed: %d (%s)\n", s, facematch_code_text(s));
        return 1;
    }
    std::printf("symmetry score: %.6f\n", score);

    // The plain match score needs different features: A is extracted again as probe and B as
    // filed, overwriting a, b and their row sizes.
    if (!features(handle.h, images[0], true, false, a, rowA) || !features(handle.h, images[1], false, false, b, rowB))
        return 1;
    s = vq_face_recog_ComputeMatchScore(handle.h, a.data(), rowA, 1, b.data(), rowB, 1, &score);
    if (s != FACEMATCH_OK) {
        std::fprintf(stderr, "facematch: comparison failed: %d (%s)\n", s, facematch_code_text(s));
        return 1;
    }
    std::printf("match score: %.6f\n", score);
    return 0;
}
