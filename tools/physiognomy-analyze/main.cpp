// physiognomy-analyze: the attributes of one face with a face analysis model
// container, and the identity-photo conformity test of that face.
//
//   physiognomy-analyze CONTAINER OPTIONS IMAGE X Y W H [DEVICE]
//
// OPTIONS is the option mask (decimal or 0x hex); the container is loaded
// with it and with what the conformity test needs. Bit 0x1 (age) runs on the
// face cut out as an aligned face. Prints one line per selected field, then
// the conformity flags. Exit status 0 when the analysis succeeded.
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "physiognomy/Physiognomy.h"
#include "physiognomy/physiognomy_codes.h"
#include "vqtool/number_args.h"
#include "vqtool/plain_args.h"

namespace {

// OR'd into the mask only when the container is loaded, so VerifyPBOC at the end has its models
// whatever OPTIONS asks for. Which fields are printed still follows the user's mask alone.
constexpr int kConformityOptions = 0x406F4A;

// Prints the name, then every value with four decimals, on one line. count must not exceed the
// values there; the callers pass the vector's size or the fixed counts 5 and 3.
void PrintScores(const char* name, const float* values, size_t count) {
    std::printf("%s:", name);
    for (size_t i = 0; i < count; ++i) std::printf(" %.4f", values[i]);
    std::printf("\n");
}

// Prints only the fields whose bit is set, in a fixed order. main calls it with the age bit
// already removed, since main prints age itself. An options of 0 prints nothing.
void PrintFields(const vqPhysiognomyResults_t& r, int options) {
    if (options & VQ_PHYSIOGNOMY_GLASS)
        std::printf("glass: %d glassScore %.4f sunglassScore %.4f\n", r.glass, r.glassScore, r.sunglassScore);
    if (options & VQ_PHYSIOGNOMY_GENDER) std::printf("gender: %d genderScore %.4f\n", r.gender, r.genderScore);
    if (options & VQ_PHYSIOGNOMY_EMOTION) {
        std::printf("emotion: %d\n", r.emotion);
        PrintScores("emotionScores", r.emotionScores.data(), r.emotionScores.size());
    }
    if (options & VQ_PHYSIOGNOMY_HAT) std::printf("hat: %d hatScore %.4f\n", r.hat, r.hatScore);
    if (options & VQ_PHYSIOGNOMY_PROCEDURE_MASK)
        std::printf("procedureMask: %d procedureMaskScore %.4f\n", r.procedureMask, r.procedureMaskScore);
    if (options & VQ_PHYSIOGNOMY_FACE_CONFIDENCE) std::printf("faceConfidence: %.4f\n", r.faceConfidence);
    if (options & VQ_PHYSIOGNOMY_OCCLUSION) std::printf("occlusion: %.4f\n", r.occlusion);
    if (options & VQ_PHYSIOGNOMY_CLARITY) std::printf("clarity: %.4f\n", r.clarity);
    if (options & VQ_PHYSIOGNOMY_BRIGHTNESS) std::printf("brightness: %.4f\n", r.brightness);
    if (options & VQ_PHYSIOGNOMY_POSE) std::printf("pose: yaw %.4f pitch %.4f roll %.4f\n", r.yaw, r.pitch, r.roll);
    if (options & VQ_PHYSIOGNOMY_SKIN) std::printf("skin: %.4f\n", r.skin);
    if (options & VQ_PHYSIOGNOMY_EYES_OPEN)
        std::printf("eyeOpen: %.4f eyeOpenMirrored %.4f\n", r.eyeOpen, r.eyeOpenMirrored);
    if (options & VQ_PHYSIOGNOMY_MOUTH_OPEN) std::printf("mouthOpen: %.4f\n", r.mouthOpen);
    if (options & VQ_PHYSIOGNOMY_PHOTO_QUALITY) std::printf("photoQuality: %.4f\n", r.photoQuality);
    if (options & VQ_PHYSIOGNOMY_LANDMARK) PrintScores("landmarkScores", r.landmarkScores, 5);
    if (options & VQ_PHYSIOGNOMY_LANDMARK_OCCLUSION)
        PrintScores("landmarkOcclusionScores", r.landmarkOcclusionScores, 3);
    if (options & VQ_PHYSIOGNOMY_FACE_FILTER) std::printf("faceFilter: %.4f\n", r.faceFilter);
    if (options & VQ_PHYSIOGNOMY_KEYPOINTS) {
        std::printf("keyPoints: %zu values", r.keyPoints.size());
        // Prints at most the first three x,y pairs, then " ..." when there are more than six
        // values. For example, 10 values print pairs 0-1, 2-3 and 4-5 followed by " ...". With 5
        // values the odd last one is not paired.
        for (size_t i = 0; i + 1 < r.keyPoints.size() && i < 6; i += 2)
            std::printf(" %.1f,%.1f", r.keyPoints[i], r.keyPoints[i + 1]);
        std::printf("%s\n", r.keyPoints.size() > 6 ? " ..." : "");
    }
    if (options & VQ_PHYSIOGNOMY_MOTION_BLUR) std::printf("motionBlur: %.4f\n", r.motionBlur);
    if (options & VQ_PHYSIOGNOMY_GLASS_MASK_OCCLUSION) {
        std::printf("gmoGlass: %d gmoMask %d gmoMaskScore %.4f gmoOcclusionScore %.4f\n", r.gmoGlass, r.gmoMask,
                    r.gmoMaskScore, r.gmoOcclusionScore);
        PrintScores("gmoGlassScores", r.gmoGlassScores, 3);
    }
    if (options & VQ_PHYSIOGNOMY_EYE_DISTANCE) std::printf("eyeDistance: %.4f\n", r.eyeDistance);
}

}  // namespace

int main(int argc, char** argv) {
    int options = 0, x = 0, y = 0, w = 0, h = 0, device = -1;
    const char* const name = "physiognomy-analyze";
    // Help counts only as the sole argument; with others after it, --help goes through the usual
    // checks.
    const bool help = argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0);
    // A SayFirstOption hit, or anything other than 7 or 8 arguments after the program name, prints
    // the usage on stderr and exits with 2. Help prints it on stdout and exits with 0.
    if (help || vqtool::SayFirstOption(argc, argv, name) || argc < 8 || argc > 9) {
        std::fprintf(help ? stdout : stderr, "usage: physiognomy-analyze CONTAINER OPTIONS IMAGE X Y W H [DEVICE]\n"
                             "  OPTIONS: the option mask, e.g. 0x406f4a; DEVICE: -1 (default) or 0..\n");
        return help ? 0 : 2;
    }
    // The box lies in a picture of at most 2^20 pixels a side.
    constexpr int kMaxSide = 1 << 20;
    // Any number outside its range stops the run with status 2. W and H must be at least 1, and X
    // and Y must be at least 0. DEVICE is read only when a ninth argument is given, otherwise it
    // stays -1.
    if (!vqtool::ReadWhole(name, "OPTIONS", argv[2], 0, INT_MAX, &options, 0) ||
        !vqtool::ReadWhole(name, "X", argv[4], 0, kMaxSide, &x) ||
        !vqtool::ReadWhole(name, "Y", argv[5], 0, kMaxSide, &y) ||
        !vqtool::ReadWhole(name, "W", argv[6], 1, kMaxSide, &w) ||
        !vqtool::ReadWhole(name, "H", argv[7], 1, kMaxSide, &h) ||
        (argc == 9 && !vqtool::ReadWhole(name, "DEVICE", argv[8], -1, 64, &device)))
        return 2;
    // Read as three-channel colour. An unreadable file stops the run before the container is
    // loaded.
    const cv::Mat image = cv::imread(argv[3], cv::IMREAD_COLOR);
    if (image.empty()) {
        std::fprintf(stderr, "physiognomy-analyze: cannot read the picture %s\n", argv[3]);
        return 1;
    }
    vqPhysiognomy::Physiognomy analysis;
    const int loadOptions = options | kConformityOptions;
    const vqPhysiognomyErrcode_t loaded = analysis.LoadModelFromFile(argv[1], loadOptions, device);
    // The load code and its text are printed before they are checked, so a failed load still shows
    // why.
    std::printf("load: %d (%s)\n", static_cast<int>(loaded), physiognomy_code_text(loaded));
    if (loaded != VQ_PHYSIOGNOMY_SUCCESS) {
        std::fprintf(stderr, "physiognomy-analyze: cannot load the container %s\n", argv[1]);
        return 1;
    }
    std::printf("sdk: %s\nmodel: %s\n", analysis.GetSDKVers().c_str(), analysis.GetModelVers().c_str());
    const cv::Rect_<int> box(x, y, w, h);
    bool ok = true;
    if (options & VQ_PHYSIOGNOMY_AGE) {
        // The age networks take an aligned face: the box cut out.
        const bool inside = (box & cv::Rect_<int>(0, 0, image.cols, image.rows)) == box;
        std::vector<vqPhysiognomyResults_t> aged;
        const vqPhysiognomyErrcode_t r =
            inside ? analysis.AnalyzeAlignedFace({image(box).clone()}, VQ_PHYSIOGNOMY_AGE, true, &aged)
                   : VQ_PHYSIOGNOMY_BAD_FACE_RECT;
        std::printf("age analysis: %d (%s)\n", static_cast<int>(r), physiognomy_code_text(r));
        if (r == VQ_PHYSIOGNOMY_SUCCESS) std::printf("age: %d\n", aged.front().age);
        // ok gathers both analyses: a failure of either makes the exit status 1.
        ok = ok && r == VQ_PHYSIOGNOMY_SUCCESS;
    }
    const int faceOptions = options & ~VQ_PHYSIOGNOMY_AGE;
    // With age taken out, AnalyzeFace runs when any other bit is left. OPTIONS of 0 also runs it,
    // with mask 0. OPTIONS holding only the age bit skips it.
    if (faceOptions != 0 || options == 0) {
        std::vector<vqPhysiognomyResults_t> results;
        const vqPhysiognomyErrcode_t r = analysis.AnalyzeFace(image, {box}, faceOptions, true, &results);
        std::printf("analyze: %d (%s)\n", static_cast<int>(r), physiognomy_code_text(r));
        if (r == VQ_PHYSIOGNOMY_SUCCESS) PrintFields(results.front(), faceOptions);
        ok = ok && r == VQ_PHYSIOGNOMY_SUCCESS;
    }
    int flags = 0;
    // The conformity test always runs, whatever the earlier results, and its answer does not
    // change the exit status.
    const vqPhysiognomyErrcode_t pboc = analysis.VerifyPBOC(image, box, flags);
    if (pboc == VQ_PHYSIOGNOMY_SUCCESS) {
        // Negative flags print as a minus sign and the magnitude in hex, so -10 prints -0xa.
        std::printf("pboc: %d flags %s0x%x\n", static_cast<int>(pboc), flags < 0 ? "-" : "",
                    static_cast<unsigned>(flags < 0 ? -flags : flags));
    } else {
        std::printf("pboc: %d (%s)\n", static_cast<int>(pboc), physiognomy_code_text(pboc));
    }
    return ok ? 0 : 1;
}
