// Builds a liveness engine of libPrism.so from an XML configuration and a
// model tree, and prints the engine's version text and InitModel's answer.
//
//   prism_probe --config FILE --models DIR [--mode 0..3] [--model-mode N]
//
// The model tree:
//   DIR/detect/faceDetector3_27_syn/   the cascade face detector folder
//   DIR/detect/VQR_Config3.0_1_1.xml   the enhance cross-check's features
//   DIR/keypoint.syn                   the five-point landmark network
//   DIR/quality.bin                    the face analysis container
//   DIR/silent.stlwrd, DIR/nir.bin, DIR/image.bin
//                                      the liveness models of modes 1, 2, 3
//   DIR/recog/recog.xml                the recognition features (optional)
// Exit status 0 when InitModel answers 26121000, 1 when it answers anything
// else (its meaning goes to standard error), 2 for a wrong command line.
#include <cstdio>
#include <filesystem>
#include <string>

#include "engine/liveness_engine.h"
#include "prism/prism_codes.h"
#include "vqtool/number_args.h"
#include "vqtool/plain_args.h"

namespace {

void Usage(FILE* to) {
    std::fprintf(to,
                 "usage: prism_probe --config FILE --models DIR [--mode 0..3] [--model-mode N]\n"
                 "  Builds a liveness engine of libPrism.so from the XML configuration and the\n"
                 "  model tree DIR, and prints the engine's version text and InitModel's answer.\n");
}

}  // namespace

int main(int argc, char** argv) {
    std::string config, models;
    int mode = 2;
    int model_mode = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--help" || arg == "-h") {
            Usage(stdout);
            return 0;
        } else if (arg == "--config" && has_value) {
            config = argv[++i];
        } else if (arg == "--models" && has_value) {
            models = argv[++i];
        } else if (arg == "--mode" && has_value) {
            if (!vqtool::ReadWhole("prism_probe", "--mode", argv[++i], 0, 3, &mode)) return 2;
        } else if (arg == "--model-mode" && has_value) {
            // 0, the one model mode there is, and 1, which the engine refuses.
            if (!vqtool::ReadWhole("prism_probe", "--model-mode", argv[++i], 0, 1, &model_mode))
                return 2;
        } else {
            vqtool::SayNotTaken("prism_probe", argv[i],
                                {"--config", "--models", "--mode", "--model-mode"});
            Usage(stderr);
            return 2;
        }
    }
    if (config.empty() || models.empty()) {
        Usage(stderr);
        return 2;
    }
    namespace fs = std::filesystem;
    const std::string detect = models + "/detect";
    const std::string keypoint = models + "/keypoint.syn";
    const std::string quality = models + "/quality.bin";
    const char* liveness_names[] = {"", "silent.stlwrd", "nir.bin", "image.bin"};
    const std::string liveness = models + "/" + liveness_names[mode];
    const std::string recog = models + "/recog/recog.xml";
    std::error_code ec;
    const bool has_liveness = mode != 0 && fs::is_regular_file(liveness, ec);
    const bool has_recog = fs::is_regular_file(recog, ec);

    using varnoq_frontend_detect_liveness_module::CLivenessEngine;
    CLivenessEngine engine;
    const int code = engine.InitModel(model_mode, mode, config.c_str(), detect.c_str(), keypoint.c_str(),
                                      quality.c_str(), has_liveness ? liveness.c_str() : nullptr,
                                      has_recog ? recog.c_str() : nullptr);
    std::printf("%s\n", engine.GetVersionText().c_str());
    std::printf("InitModel %d\n", code);
    if (code != LIVENESS_OK) std::fprintf(stderr, "prism_probe: %d: %s\n", code, prism_code_text(code));
    engine.Release();
    return code == LIVENESS_OK ? 0 : 1;
}
