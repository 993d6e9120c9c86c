// Runs the model front-ends of libPrism.so on a drawn frame: NIR liveness,
// silent liveness, the image liveness scores, the five-point landmarks and
// the two face alignments.
//
//   liveness-frontends --models DIR [--out DIR]
//
// DIR holds nir.bin, silent.stlwrd, image.bin and landmark.syn (the
// generator scripts/gen_liveness_models.py writes such a folder). The
// aligned faces go to aligned.png and crop_align.png in the output folder,
// which is made when it does not exist.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "prism/crop_align.h"
#include "prism/image_liveness.h"
#include "prism/keypoint_aligner.h"
#include "prism/nir_liveness.h"
#include "prism/prism_codes.h"
#include "prism/silent_liveness.h"
#include "vqtool/plain_args.h"

namespace {

// Holds one synthetic frame that every front-end is run on; the colour, IR and depth images are
// all 640 by 480 and share the same face rectangle, so each network sees the same face at the same
// place.
struct Frames {
    cv::Mat colour;  // 640 x 480 BGR
    cv::Mat ir;      // the same scene in grey
    cv::Mat depth;   // 16-bit: a face at 620 with a nose at 580 before a wall at 2500
    cv::Rect face;
};

// Draws a face: an ellipse centred at (320, 240) with half-axes 75 by 100, two dark eyes 30 pixels
// either side of the centre and 25 above it, and a mouth 50 below. The background's first channel
// grows one step every eight rows, from 120 at the top to 120 + 479 / 8 = 179 at the bottom, so
// the picture is not flat.
Frames drawFrames() {
    Frames f;
    f.colour = cv::Mat(480, 640, CV_8UC3);
    for (int y = 0; y < f.colour.rows; ++y)
        f.colour.row(y).setTo(cv::Scalar(120 + y / 8, 110, 90));
    const cv::Point centre(320, 240);
    cv::ellipse(f.colour, centre, cv::Size(75, 100), 0, 0, 360, cv::Scalar(140, 170, 220), cv::FILLED);
    for (int dx : {-30, 30}) cv::circle(f.colour, centre + cv::Point(dx, -25), 9, cv::Scalar(40, 30, 30), cv::FILLED);
    cv::ellipse(f.colour, centre + cv::Point(0, 50), cv::Size(25, 9), 0, 0, 360, cv::Scalar(60, 60, 170), cv::FILLED);
    // The IR image is the grey conversion of the colour one, so both views show exactly the same
    // face.
    cv::cvtColor(f.colour, f.ir, cv::COLOR_BGR2GRAY);
    // Depth values are 16-bit: the wall is 2500, the face ellipse 620, and a disc of radius 12 at
    // (320, 250) is 580, nearer than the rest of the face, as a nose would be.
    f.depth = cv::Mat(480, 640, CV_16UC1, cv::Scalar(2500));
    cv::ellipse(f.depth, centre, cv::Size(75, 100), 0, 0, 360, cv::Scalar(620), cv::FILLED);
    cv::circle(f.depth, centre + cv::Point(0, 10), 12, cv::Scalar(580), cv::FILLED);
    // The face box is the bounding box of the face ellipse: 320 - 75 = 245 and 240 - 100 = 140,
    // with width 2 * 75 = 150 and height 2 * 100 = 200.
    f.face = cv::Rect(245, 140, 150, 200);
    return f;
}

// Loading runs only when the handle was made, and prediction only when the frame push succeeded,
// so rc holds the first failing code and the printed text names that step's failure.
bool runNir(const std::string& path, const Frames& f) {
    using namespace vqNirLiveness;
    VqNirLivDetWrapper nir;
    int rc = nir.CreateHandle(VQ_NIR_CAM_THREE_NETS, VQ_NIR_MODE_DEFAULT);
    if (rc == VQ_NIR_OK) rc = nir.LoadModels({path}, "", -1);
    if (rc != VQ_NIR_OK) {
        std::printf("NIR: load failed: %d (%s)\n", rc, prism_code_text(rc));
        return false;
    }
    // The visible and infrared frames are pushed as a pair and carry the same face rectangle,
    // which is why the IR image must line up with the colour one.
    VqNirLivDetFaceInfo visible, infrared;
    visible.image = f.colour;
    visible.face_rects = {f.face};
    infrared.image = f.ir;
    infrared.face_rects = {f.face};
    std::vector<VqNirLivDetRstInfo> results;
    rc = nir.PushFrame(&visible, &infrared);
    if (rc == VQ_NIR_OK) rc = nir.Predict(results, 7);
    if (rc != VQ_NIR_OK) {
        std::printf("NIR: failed: %d (%s)\n", rc, prism_code_text(rc));
        return false;
    }
    for (size_t i = 0; i < results.size(); ++i)
        std::printf("NIR face %zu: score %.3f label %d\n", i, results[i].score, results[i].label);
    return true;
}

// Loads the container and predicts the attack type for the drawn face; attack starts undecided, so
// a prediction that leaves it alone prints as "not decided".
bool runSilent(const std::string& path, const Frames& f) {
    StillwardFrontend silent;
    int rc = silent.LoadModels(path, -1, -1);
    if (rc != SILENT_OK) {
        std::printf("silent: load failed: %d (%s)\n", rc, prism_code_text(rc));
        return false;
    }
    StillwardAttackType attack = SILENT_UNDECIDED;
    std::vector<float> scores;
    rc = silent.Predict(f.colour, attack, scores, 7, f.face);
    if (rc != SILENT_OK) {
        std::printf("silent: failed: %d (%s)\n", rc, prism_code_text(rc));
        return false;
    }
    const char* kind = attack == SILENT_LIVE ? "live" : attack == SILENT_ATTACK ? "attack" : "not decided";
    std::printf("silent: attack type %d (%s), scores %.3f %.3f %.3f\n", attack, kind, scores[0], scores[1], scores[2]);
    return true;
}

// Prints the version before loading, so it appears even when the model fails to load.
bool runImageLiveness(const std::string& path, const Frames& f) {
    ImageLivenessDll il;
    std::printf("image liveness version %s\n", il.GetVersion().c_str());
    const int rc = il.LoadModelFromFile(path.c_str());
    if (rc != 0) {
        std::printf("image liveness: load failed: %d (%s)\n", rc, prism_code_text(rc));
        return false;
    }
    // The labels printed below read the debug vector as depth, IR and depth-3D, in that order,
    // while Evaluate gives the single centred score; both receive the same frames and face.
    const std::vector<float> raw = il.EvaluateDebug(f.colour, f.ir, f.depth, f.face, {f.face});
    const float centred = il.Evaluate(f.colour, f.ir, f.depth, f.face, {f.face});
    std::printf("image liveness: depth %.3f, IR %.3f, depth-3D %.3f; centred %.3f; distance %.1f\n", raw[0], raw[1],
                raw[2], centred, il.GetDistance(f.depth, f.face));
    return true;
}

// Runs the key-point network on a batch of one image, prints the five points, then feeds three of
// them to the crop-and-align. It writes both aligned faces into `out`, which main has already
// made.
bool runLandmarks(const std::string& path, const std::string& out, const Frames& f) {
    using namespace VqTensorRTKeyPointDet;
    IVqKeyPointDetectionRT det;
    int rc = det.InitModelFile(path, 1, 1, DEVICE_CPU);
    if (rc != KPD_OK) {
        std::printf("landmarks: load failed: %d (%s)\n", rc, prism_code_text(rc));
        return false;
    }
    // The detector takes raw pixels with rows, columns and the byte stride of each image, passed
    // as one-element arrays because the batch holds one image.
    const int rows = f.colour.rows, cols = f.colour.cols, step = static_cast<int>(f.colour.step);
    const std::vector<std::vector<face_rect>> rects = {{{f.face.x, f.face.y, f.face.width, f.face.height}}};
    std::vector<std::vector<face_keypoint>> kps;
    // The network writes its own 128 by 128 aligned face straight into this buffer's pixels, so
    // the buffer must be allocated before the call.
    cv::Mat aligned(128, 128, CV_8UC3);
    rc = det.DetAndAlignProcForData(f.colour.data, 1, &rows, &cols, &step, rects, kps, 2, 0, aligned.data, 128);
    // The size check guards the indexing below, which reads points 0, 1, 3 and 4 of the first
    // face.
    if (rc != KPD_OK || kps.size() != 1 || kps[0].size() != 5) {
        std::printf("landmarks: failed: %d (%s)\n", rc, prism_code_text(rc));
        return false;
    }
    std::printf("key points:");
    for (const face_keypoint& k : kps[0]) std::printf(" (%.3f, %.3f)", k.x, k.y);
    std::printf("\n");

    // The crop-and-align takes the eyes and the mouth centre.
    const int points[6] = {static_cast<int>(kps[0][0].x), static_cast<int>(kps[0][0].y),
                           static_cast<int>(kps[0][1].x), static_cast<int>(kps[0][1].y),
                           static_cast<int>((kps[0][3].x + kps[0][4].x) / 2),
                           static_cast<int>((kps[0][3].y + kps[0][4].y) / 2)};
    // The cropper keeps only a pointer to config, so config must stay alive until CropAlign
    // returns.
    CropAlignConfig config;
    FaceCropAligner cropper;
    cropper.config = &config;
    cv::Mat cropped;
    double inside = 0;
    cropper.CropAlign(cropped, points, &inside, f.colour, 1.0f);
    const std::string alignedPath = out + "/aligned.png", cropPath = out + "/crop_align.png";
    // An empty crop is treated as a write failure too, so no empty image is ever handed to
    // imwrite.
    if (cropped.empty() || !cv::imwrite(alignedPath, aligned) || !cv::imwrite(cropPath, cropped)) {
        std::printf("faces: cannot write %s\n", out.c_str());
        return false;
    }
    std::printf("saved %s (aligned) and %s (crop-and-align, inside %.0f)\n", alignedPath.c_str(), cropPath.c_str(),
                inside);
    return true;
}

// Returns the status it is given, so that a caller can print the usage and exit in a single
// statement.
int usage(FILE* to, int status) {
    std::fprintf(to,
                 "usage: liveness-frontends --models DIR [--out DIR]\n"
                 "  runs Prism's model front-ends on a drawn frame with the networks of DIR\n"
                 "  (nir.bin, silent.stlwrd, image.bin, landmark.syn) and saves the aligned\n"
                 "  faces into the --out folder (default .; made when missing)\n");
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    std::string models, out = ".";
    // An option needs a value after it: "--models" or "--out" as the last argument fails the
    // length check and falls through to the refusal branch, like any unknown argument.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--models") == 0 && i + 1 < argc) {
            models = argv[++i];
        } else if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc) {
            out = argv[++i];
        } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            return usage(stdout, 0);
        } else {
            vqtool::SayNotTaken("liveness-frontends", argv[i], {"--models", "--out"});
            return usage(stderr, 2);
        }
    }
    // The models folder has no default, while the output folder defaults to the current one.
    if (models.empty()) return usage(stderr, 2);
    // Said once, before anything is made, rather than as a load failure of
    // every front end.
    std::error_code error;
    const std::filesystem::file_status models_status = std::filesystem::status(models, error);
    if (!std::filesystem::is_directory(models_status)) {
        // A missing path reads "no such folder", a path that exists but is not a folder reads "not
        // a folder", and any other failure, such as a path that cannot be examined, reports the
        // system's message.
        const std::string why = models_status.type() == std::filesystem::file_type::not_found
                                    ? "no such folder"
                                : std::filesystem::exists(models_status) ? "not a folder"
                                                                        : error.message();
        std::fprintf(stderr, "liveness-frontends: --models %s: %s\n", models.c_str(), why.c_str());
        return 1;
    }
    // Made before any network runs, so that a folder that cannot be made
    // stops the tool before it prints scores it cannot save faces for.
    std::filesystem::create_directories(out, error);
    // Checking is_directory as well catches a path that create_directories left without setting an
    // error but that is still not a folder.
    if (error || !std::filesystem::is_directory(out, error)) {
        std::fprintf(stderr, "liveness-frontends: --out %s: cannot make the folder: %s\n", out.c_str(),
                     error ? error.message().c_str() : "another file is there");
        return 1;
    }
    std::printf("%s\n%s\n%s", vqNirLiveness::VqNirLivDetWrapper::GetVersion(), StillwardFrontend::GetVersion(),
                VqTensorRTKeyPointDet::IVqKeyPointDetectionRT::GetVersion());

    const Frames frames = drawFrames();
    // Each run call comes before "&& ok", so every front-end still runs after an earlier one
    // fails, and the tool exits with 1 if any of them failed.
    bool ok = runNir(models + "/nir.bin", frames);
    ok = runSilent(models + "/silent.stlwrd", frames) && ok;
    ok = runImageLiveness(models + "/image.bin", frames) && ok;
    ok = runLandmarks(models + "/landmark.syn", out, frames) && ok;
    return ok ? 0 : 1;
}
