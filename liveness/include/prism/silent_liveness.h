#pragma once

// Silent liveness of one colour frame with up to three networks: model 1
// looks at the whole frame padded to a square, model 2 at the whole frame in
// grey, model 3 at a square around the face in grey. The networks come from
// one "stlwrd" container file whose records are chosen by flag bits.
//
// Container (integers little-endian): "stlwrd", the version "20191128",
// then records back to back; after each record the nine bytes "stlwrdend"
// end the list. A record: name length (8 bytes), name ("model1", "model2",
// "model3"; others are skipped), data length (8 bytes), data (one model
// package, any input size and outputs).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "prism/prism_export.h"

enum StillwardErrCode : int32_t {
    SILENT_OK = 300,
    SILENT_ERR_MODEL = 303,   // the file does not open, the container is not valid, a record failed to
                              // load, or no record was loaded
    SILENT_ERR_RUN = 304,     // a network failed during Predict (push, run, output, or too few outputs)
    SILENT_ERR_DEVICE = 305,  // LoadModels was given a device above 0
    SILENT_ERR_IMAGE = 306,   // Predict was given an empty image, one that is not 8-bit BGR, or a face
                              // box far larger than the image
};

enum StillwardAttackType : int32_t {
    SILENT_UNDECIDED = -1,
    SILENT_LIVE = 0,
    SILENT_ATTACK = 1,
};

class SilentLivenessCore;

class PRISM_API StillwardFrontend {
public:
    StillwardFrontend();
    ~StillwardFrontend();
    // A copy shares the core with the original; the last holder frees it.
    StillwardFrontend(const StillwardFrontend& other);
    StillwardFrontend& operator=(const StillwardFrontend& other);

    // Loads the container's records chosen by `flags` (bit 1 "model1", bit
    // 2 "model2", bit 4 "model3"; -1 all). `text` is not read. The networks
    // run on the CPU: `device` must be negative (0 loads nothing: 303; above
    // 0: 305). Models loaded earlier and not named again stay loaded.
    StillwardErrCode LoadModels(std::string path, int flags, const char* text, int device);
    StillwardErrCode LoadModels(std::string path, int flags, int device);

    // Runs the loaded models chosen by `flags` (bit 1, 2, 4) in that order
    // over an 8-bit BGR frame; `face` is the face box in its pixels (a box
    // without area stands for the whole frame). `scores` gets three entries
    // (models 1, 2, 3; new entries 0); `attack` is 0 when every model that
    // ran scored above 0.5, 1 when one did not (the run stops there), -1
    // when none ran. On 306 neither output is touched.
    StillwardErrCode Predict(cv::Mat image, StillwardAttackType& attack, std::vector<float>& scores, int flags,
                             cv::Rect face);

    // "Silence Liveness Version: 20191108\nCorresponding Model Version:
    // 20191101"; the caller does not free it.
    static const char* GetVersion();

private:
    std::shared_ptr<SilentLivenessCore> core_;
};
