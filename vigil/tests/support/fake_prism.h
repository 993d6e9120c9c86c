#pragma once
// A scripted liveness detector behind the dual cameras' function table: it
// records what the cameras create, set and push, and answers as a test
// says. Install() puts it in place for cameras made afterwards.

#include <mutex>
#include <string>
#include <vector>

#include "dual/prism_api.h"

namespace fakeprism {

struct Push {
    int colorFirst = -1;  // first byte of each image, -1 when absent
    int irFirst = -1;
    int depthFirst = -1;
    int colorWidth = 0;
    int colorHeight = 0;
    int colorTimestamp = 0;
    int colorMid = -1;  // first byte of the middle pixel of each image
    int irMid = -1;
    int depthMid = -1;  // 16-bit value of the middle pixel
    int irWidth = 0;
    int irHeight = 0;
};

struct State {
    std::mutex lock;
    // Creation.
    int createCode = LIVENESS_OK;
    int created = 0;
    int released = 0;
    int livenessMode = -1;
    bool multiThread = false;
    std::vector<std::string> paths;  // config, detect, keypoint, quality, liveness, recog
    bool recogNull = false;
    bool faceCbResult = true;
    bool livenessCbResult = true;
    // Parameters.
    DetectorParam param{};
    DetectorParam lastSet{};
    int setParamCode = LIVENESS_OK;
    int setCount = 0;
    // Frames.
    std::vector<Push> pushes;
    int pushCode = LIVENESS_OK;
    // Detection and features.
    int detectCode = LIVENESS_OK;
    int detectFaces = 1;
    DetectFaceRect detectRect{10, 20, 30, 40};
    // Set: the face found is the image's bright region (none when dark),
    // so a detection follows what a camera shows.
    bool detectBright = false;
    int featureLength = 8;
    int featureCode = LIVENESS_OK;
    unsigned char featureByte = 0x41;
    int compareCode = LIVENESS_OK;
    float score = 0.75f;
    std::vector<int> compareLengths;  // lengthA, countA, lengthB, countB of the last compare
    // Non-zero: every push with an infrared image is answered, on the
    // detector's own thread, with one passing face of this liveness code.
    int verdict = 0;
};

State& S();
// Clears the script and installs the table.
void Install();
void Uninstall();
const vigil::dual::PrismApi& Table();

}  // namespace fakeprism
