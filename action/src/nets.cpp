// The model package, its loaders and the run procedures of every network.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <type_traits>
#include <vector>

#include "liveness_context.h"
#include "vqfile/regular_file.h"

namespace vqZazEruvedav {

namespace {

// The network takes interleaved 8-bit BGR rows without gaps; anything else
// would be read past its end or misread.
bool pushable(const cv::Mat& image) { return !image.empty() && image.type() == CV_8UC3 && image.dims == 2; }

// Steps 1 to 4 of a run; false at the first failing step with its message.
template <typename Slot>
bool runSteps(Slot& slot, const cv::Mat& image, const char* pushMessage) {
    if (slot.net.NetReset(0) == -1) {
        std::fprintf(stderr, "Fail reset net !\n");
        return false;
    }
    const cv::Mat pixels = image.isContinuous() ? image : image.clone();
    if (!pushable(pixels) || slot.net.PushImg(pixels.data, pixels.cols, pixels.rows, COLOR_TYPE_BGR) == 0) {
        std::fprintf(stderr, "%s\n", pushMessage);
        return false;
    }
    if (slot.net.Forward() < 0) {
        std::fprintf(stderr, "Fail forward !\n");
        return false;
    }
    if (slot.net.GetOutput(slot.shapes, slot.data) < 0) {
        std::fprintf(stderr, "Fail to get output !\n");
        return false;
    }
    return true;
}

// The number of values of output 0.
size_t outputValues(const std::vector<std::vector<int>>& shapes, const std::vector<float*>& data) {
    if (shapes.empty() || data.empty() || !data[0]) return 0;
    size_t n = 1;
    for (int d : shapes[0]) n *= d > 0 ? static_cast<size_t>(d) : 0;
    return n;
}

enum class Score { FirstOutput, FirstClass, SecondClass, SecondOutput };

bool runScored(NetSlot& slot, const cv::Mat& image, Score kind, const char* pushMessage) {
    if (!runSteps(slot, image, pushMessage)) return false;
    const size_t needed = kind == Score::FirstOutput ? 1 : 2;
    if (outputValues(slot.shapes, slot.data) < needed) {
        std::fprintf(stderr, "Fail to get output !\n");
        return false;
    }
    const float* v = slot.data[0];
    float score = 0.0f;
    switch (kind) {
        case Score::FirstOutput: score = v[0]; break;
        case Score::SecondOutput: score = v[1]; break;
        // e^a / (e^a + e^b), computed without overflow.
        case Score::FirstClass: score = static_cast<float>(1.0 / (1.0 + std::exp(double(v[1]) - double(v[0])))); break;
        case Score::SecondClass: score = static_cast<float>(1.0 / (1.0 + std::exp(double(v[0]) - double(v[1])))); break;
    }
    slot.score = score;
    slot.flag = score <= 0.5f ? 1 : 0;
    slot.scored = true;
    return true;
}

}  // namespace

bool RunFirstOutput(NetSlot& slot, cv::Mat image) {
    return runScored(slot, image, Score::FirstOutput, "Fail push image !");
}

bool RunFirstClass(NetSlot& slot, cv::Mat image) {
    return runScored(slot, image, Score::FirstClass, "Fail push image !");
}

bool RunSecondClass(NetSlot& slot, cv::Mat image) {
    return runScored(slot, image, Score::SecondClass, "Fail push image !");
}

bool RunSecondOutput(NetSlot& slot, cv::Mat image, const char* pushMessage) {
    return runScored(slot, image, Score::SecondOutput, pushMessage);
}

// Every failing step prints its message and the next one is tried; only a
// run whose push and forward both succeeded hands out a feature, so a failed
// run never passes off the previous run's output as this crop's. An image
// that cannot be pushed leaves nothing to run.
std::vector<float> RunFeatureNet(FeatureNetSlot& slot, cv::Mat image) {
    bool ran = true;
    if (slot.net.NetReset(0) == -1) std::fprintf(stderr, "Fail reset net !\n");
    const cv::Mat pixels = image.isContinuous() ? image : image.clone();
    if (!pushable(pixels)) {
        std::fprintf(stderr, "Fail push feature image !\n");
        return {};
    }
    if (slot.net.PushImg(pixels.data, pixels.cols, pixels.rows, COLOR_TYPE_BGR) == 0) {
        std::fprintf(stderr, "Fail push feature image !\n");
        ran = false;
    }
    if (slot.net.Forward() < 0) {
        std::fprintf(stderr, "Fail forward !\n");
        ran = false;
    }
    if (slot.net.GetOutput(slot.shapes, slot.data) < 0) {
        std::fprintf(stderr, "Fail to get output !\n");
        return {};
    }
    if (!ran || slot.shapes.empty() || slot.shapes[0].size() < 2 || slot.data.empty() || !slot.data[0]) return {};
    const size_t n = static_cast<size_t>(std::max(slot.shapes[0][1], 0));
    if (n > outputValues(slot.shapes, slot.data)) return {};
    return std::vector<float>(slot.data[0], slot.data[0] + n);
}

// ---- Loading ----

namespace {

// The blobs of a package, read one after the other within its known length.
struct BlobReader {
    const unsigned char* at;
    size_t left;
    PackageReport* report;

    template <typename Slot>
    bool load(Slot& slot) {
        const int n = slot.net.InitModelMem(at, left);
        slot.loaded = n > 0 && static_cast<size_t>(n) <= left;
        if (!slot.loaded) return false;
        if constexpr (std::is_same_v<Slot, NetSlot>) {
            slot.scored = false;
            slot.score = -1.0f;
            slot.flag = 0;
        }
        slot.net.BatchSet(1);
        at += n;
        left -= static_cast<size_t>(n);
        if (report) {
            ++report->blobs;
            report->bytes += static_cast<size_t>(n);
        }
        return true;
    }
};

// Eye, mouth and (flag 64) the face-feature net.
bool LoadActionNets(FrameAnalyzer& frame, BlobReader& reader, int modelFlags) {
    if (!reader.load(frame.eyeNet) || !reader.load(frame.mouthNet)) return false;
    if ((modelFlags & kFeatureNet) && !reader.load(frame.featureNet)) return false;
    frame.featureSwitch = (modelFlags & kFeatureNet) ? 1 : 0;
    return true;
}

// The attack nets in package order, with the slot each one fills.
struct AttackBlob {
    int bit;
    int slot;
};
constexpr AttackBlob kAttackOrder[] = {{kBorderNet, 0}, {kVideoNet, 2}, {kMaskNet, 1},
                                       {kPaperNet, 4},  {kMask3dNet, 5}, {kCardNet, 6}};

bool LoadAttackNets(AttackModule& attack, BlobReader& reader, int modelFlags) {
    for (const AttackBlob& b : kAttackOrder)
        if ((modelFlags & b.bit) && !reader.load(attack.slots[b.slot])) return false;
    return true;
}

}  // namespace

int LoadLivenessModelMem(LivenessContext& context, const unsigned char* package, size_t bytes, int modelFlags,
                         PackageReport* report) {
    if (!package) {
        std::fprintf(stderr, "Pointer of model is NULL!\n");
        return -1;
    }
    if (report) *report = PackageReport{};
    BlobReader reader{package, bytes, report};
    if (!LoadActionNets(context.frame, reader, modelFlags) || !reader.load(context.motion.flowActionNet) ||
        !reader.load(context.motion.flowStillNet) || !LoadAttackNets(context.attack, reader, modelFlags))
        return -1;
    context.faceCheckEnabled = (modelFlags & kFeatureNet) ? 1 : 0;
    return 0;
}

int LoadLivenessModelFile(LivenessContext& context, const char* path, int modelFlags) {
    // A regular file only, read whole: a folder, a FIFO or a device is no
    // package.
    std::vector<unsigned char> buffer;
    if (!vqfile::ReadRegularFile(path ? path : "", buffer, std::numeric_limits<size_t>::max())) {
        std::fprintf(stderr, "Can not open liveness model file.\n");
        return -1;
    }
    if (buffer.size() < 11) {
        std::fprintf(stderr, "wrong model file!\n");
        return -2;
    }
    if (LoadLivenessModelMem(context, buffer.data(), buffer.size(), modelFlags) != 0) {
        std::fprintf(stderr, "Fail to load liveness model.\n");
        return -2;
    }
    return 0;
}

}  // namespace vqZazEruvedav
