/*
 * Scores a face as live with three networks, which see a depth crop, an IR crop and a wider depth
 * region, each prepared here from a face box. Depth crops become 8-bit maps of distance behind the
 * nearest face surface through a histogram cut, a median filter and a shift, while IR crops become
 * 96 x 96 grey images. ImageLivenessDll holds an ImageLivenessCore whose three nets load from one
 * buffer of back-to-back packages in the order depth, IR, depth-3D. Evaluate runs the checks in
 * that order, and any failure along the way scores 0.
 */
#include "prism/image_liveness.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>

#include <opencv2/imgproc.hpp>

#include "frontend_util.h"
#include "image_liveness_core.h"

namespace prism {

namespace {

// Forty bins of 50 cover depths 0 to 1999, exactly the values below kBackground, so every counted
// pixel has a bin: 1999 falls in bin 39.
constexpr int kBins = 40, kBinWidth = 50;
constexpr int kBackground = 2000;  // depths at and beyond are not the face
constexpr uint16_t kHole = 9999;   // what no-measurement and cut pixels become

// The copied crop of `box` when it lies inside the image and is not empty.
bool cropInside(const cv::Mat& image, const cv::Rect& box, cv::Mat& crop) {
    if (box.width < 1 || box.height < 1 || (box & cv::Rect(0, 0, image.cols, image.rows)) != box) return false;
    crop = image(box).clone();
    return true;
}

bool isDepth(const cv::Mat& m) { return !m.empty() && m.type() == CV_16UC1; }

}  // namespace

int depthCut(const cv::Mat& crop, bool threeD) {
    int hist[kBins] = {};
    for (int r = 0; r < crop.rows; ++r) {
        const uint16_t* p = crop.ptr<uint16_t>(r);
        for (int c = 0; c < crop.cols; ++c)
            if (p[c] < kBackground) ++hist[p[c] / kBinWidth];
    }
    // The 3D region is larger and holds more background: its peak is looked
    // for among the near bins only.
    int peak = threeD ? 1 : 0;
    // Starting at 1 in the 3D case means a bin needs at least 2 pixels to become the peak, and bin
    // 0 is never looked at; with no such bin the peak stays at bin 1, or at bin 0 otherwise.
    int best = threeD ? 1 : 0;
    for (int b = threeD ? 1 : 0; b < (threeD ? 20 : kBins); ++b) {
        if (hist[b] > best) best = hist[b], peak = b;
    }
    int valley = 0;
    // The valley is the emptiest bin from two below the peak down to bin 1, strictly below the
    // peak's count; with the peak at bin 2 or lower, or no emptier bin, it stays at 0.
    if (peak - 2 >= 1) {
        int low = hist[peak];
        for (int b = peak - 2; b >= 1; --b) {
            if (hist[b] < low) low = hist[b], valley = b;
        }
    }
    // Only a peak at bin 0 or 1 gets here, and it cuts at its own start: peak 1 gives 50.
    if (peak - valley < 2) return peak * kBinWidth;
    const int first = valley + 1;
    for (int b = first; b <= peak - 2; ++b) {
        // The last nearly empty bin before the peak becomes the valley. With 4000 pixels in peak
        // bin 12 and a valley at bin 5, bins 6 to 10 are tested against 100; if bin 8 is the last
        // one under it, the cut is 9 * 50 = 450.
        if (hist[b] < hist[peak] / kBins) valley = b;
    }
    return (valley + 1) * kBinWidth;
}

namespace {

// Depths shifted so that the nearest face surface is 0, limited to 255.
cv::Mat nearSurface(cv::Mat crop, int cut, bool threeD) {
    // In the 3D case pixels at or nearer than the cut are dropped. Otherwise pixels nearer than
    // the cut are dropped, or only zero readings when the cut is 0. Each dropped pixel becomes a
    // 9999 hole, which the shift and the 255 limit turn into the farthest value.
    for (int r = 0; r < crop.rows; ++r) {
        uint16_t* p = crop.ptr<uint16_t>(r);
        for (int c = 0; c < crop.cols; ++c) {
            const bool drop = threeD ? p[c] <= cut : (cut == 0 ? p[c] == 0 : p[c] < cut);
            if (drop) p[c] = kHole;
        }
    }
    cv::Mat filtered;
    cv::medianBlur(crop, filtered, 5);
    int64_t sum = 0, count = 0;
    for (int r = 0; r < filtered.rows; ++r) {
        const uint16_t* p = filtered.ptr<uint16_t>(r);
        for (int c = 0; c < filtered.cols; ++c)
            if (p[c] < kBackground) sum += p[c], ++count;
    }
    const int64_t mean = count > 0 ? sum / count : kHole;
    int nearest = kHole;
    for (int r = 0; r < filtered.rows; ++r) {
        const uint16_t* p = filtered.ptr<uint16_t>(r);
        for (int c = 0; c < filtered.cols; ++c)
            if (p[c] > mean / 4 && p[c] < nearest) nearest = p[c];
    }
    cv::Mat shifted;
    // The median filter only chooses the surface; the values shifted are the crop's own, holes
    // included.
    cv::subtract(crop, cv::Scalar(nearest), shifted);  // saturates at 0
    cv::Mat out;
    // With the surface at 480, a pixel at 530 becomes 50 and a 9999 hole becomes 255.
    cv::min(shifted, 255, shifted);
    shifted.convertTo(out, CV_8U);
    return out;
}

}  // namespace

// A box wider than the image is tall becomes a square of the image's height. The box is then moved
// inside, and if it still does not fit it becomes a square of the room left. On a 400 x 480 image,
// (0, 0, 450, 450) cannot move in and becomes (0, 0, 400, 400); a box that fits after moving keeps
// its own size.
cv::Rect fitSquareBox(cv::Rect box, int cols, int rows) {
    if (box.height < 1) return box;
    int64_t x = box.x, y = box.y, w = box.width, h = box.height;
    if (w > rows) w = h = rows;
    x = std::max<int64_t>(std::min<int64_t>(x, cols - w), 0);
    y = std::max<int64_t>(std::min<int64_t>(y, rows - h), 0);
    if (x > cols - w || y > rows - h) w = h = std::min<int64_t>(rows - y, cols - x);
    auto clampInt = [](int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, INT_MIN, INT_MAX)); };
    return {clampInt(x), clampInt(y), clampInt(w), clampInt(h)};
}

// The mapping is linear on each side of the threshold: with threshold 0.8, raw 0.9 maps to 0.5 +
// 0.5 * 0.1 / 0.2 = 0.75 and raw 0.4 maps to 0.5 - 0.5 * 0.4 / 0.8 = 0.25. A threshold of 1 or
// more maps any score that reaches it to 0.5.
float mapScore(float raw, float threshold) {
    if (raw >= threshold) return threshold < 1.0f ? 0.5f + 0.5f * (raw - threshold) / (1.0f - threshold) : 0.5f;
    return threshold > 0.0f ? 0.5f - 0.5f * (threshold - raw) / threshold : 0.0f;
}

bool prepareIrInput(const cv::Mat& ir, cv::Rect box, cv::Mat& input) {
    if (ir.empty() || ir.depth() != CV_8U) return false;
    // A box without width is not fitted and so fails the crop below.
    if (box.width > 0) box = fitSquareBox(box, ir.cols, ir.rows);
    cv::Mat crop;
    if (!cropInside(ir, box, crop)) return false;
    switch (crop.channels()) {
        case 1: break;
        case 3: cv::cvtColor(crop, crop, cv::COLOR_BGR2GRAY); break;
        case 4: cv::cvtColor(crop, crop, cv::COLOR_BGRA2GRAY); break;
        default: return false;
    }
    cv::resize(crop, input, cv::Size(96, 96), 0, 0, cv::INTER_LINEAR);
    return true;
}

bool prepareDepthInput(const cv::Mat& depth, cv::Rect box, cv::Mat& input) {
    if (!isDepth(depth)) return false;
    if (box.width > 0) box = fitSquareBox(box, depth.cols, depth.rows);
    cv::Mat crop;
    if (!cropInside(depth, box, crop)) return false;
    cv::Mat map = nearSurface(crop, depthCut(crop, false), false);
    // The top corners (brows, hair) carry no face surface.
    const int r3 = map.rows / 3, c3 = map.cols / 3, c23 = 2 * map.cols / 3;
    // On a 120 x 120 map, the two 40 x 40 blocks at (0, 0) and (80, 0) are set to 255.
    map(cv::Rect(0, 0, c3, r3)).setTo(255);
    map(cv::Rect(c23, 0, map.cols - c23, r3)).setTo(255);
    cv::resize(map, input, cv::Size(48, 48), 0, 0, cv::INTER_LINEAR);
    return true;
}

bool prepareDepth3DInput(const cv::Mat& depth, cv::Rect box, cv::Mat& input) {
    if (!isDepth(depth)) return false;
    // Three face widths across, from one width left of the face, three face
    // heights down.
    const double x = box.x + 0.5 * box.width - 1.5 * box.width;
    const float w = 3.0f * static_cast<float>(box.width), h = 3.0f * static_cast<float>(box.height);
    if (!(std::abs(x) < INT_MAX && std::abs(w) < INT_MAX && std::abs(h) < INT_MAX)) return false;
    box = cv::Rect(static_cast<int>(x), box.y, static_cast<int>(w), static_cast<int>(h));
    if (box.width > 0) box = fitSquareBox(box, depth.cols, depth.rows);
    cv::Mat crop;
    if (!cropInside(depth, box, crop)) return false;
    // The map is not resized, so the network gets it at the crop's own size.
    input = nearSurface(crop, depthCut(crop, true), true);
    return true;
}

// Zero readings become 9999 holes, the clipped crop is median filtered, and the value at the 10th
// percentile is returned: a 100 x 100 crop gives k = 1000, so the 1001st smallest value is taken.
// A box wholly outside the image gives 0.
float faceDistance(const cv::Mat& depth, const cv::Rect& box) {
    if (!isDepth(depth)) return 0.0f;
    const cv::Rect inside = box & cv::Rect(0, 0, depth.cols, depth.rows);
    if (inside.empty()) return 0.0f;
    cv::Mat crop = depth(inside).clone();
    crop.setTo(kHole, crop == 0);
    cv::Mat filtered;
    cv::medianBlur(crop, filtered, 5);
    std::vector<float> values;
    values.reserve(filtered.total());
    for (int r = 0; r < filtered.rows; ++r) {
        const uint16_t* p = filtered.ptr<uint16_t>(r);
        values.insert(values.end(), p, p + filtered.cols);
    }
    const size_t k = values.size() / 10;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k), values.end());
    return values[k];
}

}  // namespace prism

LivenessNet::LivenessNet() : net(DEVICE_CPU, 0, {}) {}

LivenessNet::~LivenessNet() { std::fprintf(stderr, "m_net deleted\n"); }

float LivenessNet::run(const cv::Mat& input) {
    const float* values = nullptr;
    const prism::RunStage stage = prism::runImage(net, input, 1, values);
    // The messages follow RunStage's order, so Done's empty slot is never printed.
    static const char* const kWhy[] = {nullptr, "Fail reset net !", "Fail push image !", "Fail forward !",
                                       "Fail to get output !"};
    // A failed run scores 0, which fails its check.
    lastScore = stage == prism::RunStage::Done ? values[0] : 0.0f;
    if (stage != prism::RunStage::Done) std::fprintf(stderr, "%s\n", kWhy[static_cast<int>(stage)]);
    return lastScore;
}

RoiRegressor::RoiRegressor() : weights(1), biases(1) {}

cv::Rect RoiRegressor::map(const cv::Rect& box) const {
    if (weights.size() < 5 || biases.size() < 5) return {};
    cv::Mat row = (cv::Mat_<float>(1, 4) << static_cast<float>(box.x), static_cast<float>(box.y),
                   static_cast<float>(box.width), static_cast<float>(box.height));
    // Layers 1 to 4 are applied in turn, with negatives cut to 0 after every layer but the last;
    // slot 0 of each list is not used.
    for (int k = 1; k <= 4; ++k) {
        row = row * weights[static_cast<size_t>(k)] + biases[static_cast<size_t>(k)];
        if (k < 4) row.setTo(0, row <= 0);
    }
    if (row.total() < 4) return {};
    return {static_cast<int>(row.at<float>(0)), static_cast<int>(row.at<float>(1)), static_cast<int>(row.at<float>(2)),
            static_cast<int>(row.at<float>(3))};
}

namespace {

enum class Check { Depth, Ir, Depth3D };

// An exception from preparing or running counts as a failed run and scores 0.
float rawScore(ImageLivenessCore& core, Check check, const cv::Mat& image, const cv::Rect& box) {
    try {
        cv::Mat input;
        switch (check) {
            case Check::Depth:
                return prism::prepareDepthInput(image, box, input) ? core.depth.run(input) : 0.0f;
            case Check::Ir:
                return prism::prepareIrInput(image, box, input) ? core.ir.run(input) : 0.0f;
            case Check::Depth3D:
                return prism::prepareDepth3DInput(image, box, input) ? core.depth3D.run(input) : 0.0f;
        }
    } catch (const std::exception&) {
    }
    return 0.0f;
}

}  // namespace

ImageLivenessDll::ImageLivenessDll() {
    try {
        core_ = std::make_unique<ImageLivenessCore>();
    } catch (const std::exception&) {
        core_.reset();  // every call then reports its failure
    }
}

ImageLivenessDll::~ImageLivenessDll() = default;

ImageLivenessDll& ImageLivenessDll::operator=(const ImageLivenessDll& /*other*/) { return *this; }

std::string ImageLivenessDll::GetVersion() { return "2.1.0.20200727"; }

// Returns -1 when the file cannot be read, -2 when it is shorter than 11 bytes, and otherwise the
// result of the in-memory load.
int ImageLivenessDll::LoadModelFromFile(const char* path, const char* text) {
    std::vector<unsigned char> file;
    try {
        if (!path || !prism::readWholeFile(path, file)) {
            std::fprintf(stderr, "Can not open liveness model file.\n");
            return -1;
        }
    } catch (const std::exception&) {
        return -1;
    }
    if (file.size() < 11) {
        std::fprintf(stderr, "wrong model file!\n");
        return -2;
    }
    return LoadModelFromMem(reinterpret_cast<const char*>(file.data()), file.size(), text);
}

// The packages must lie in the order depth, IR, depth-3D. The result is 0 when all three load, and
// -3 without a core, without a buffer or when any net fails.
int ImageLivenessDll::LoadModelFromMem(const char* buffer, size_t size, const char* /*text*/) {
    if (!core_ || !buffer) return -3;
    try {
        const std::vector<Synapse*> nets = {&core_->depth.net, &core_->ir.net, &core_->depth3D.net};
        return prism::loadBackToBack(nets, reinterpret_cast<const unsigned char*>(buffer), size, true) < 0 ? 0 : -3;
    } catch (const std::exception&) {
        return -3;
    }
}

int ImageLivenessDll::LoadModelFromMem(const char* buffer, const char* text) {
    // Without a size, each package's own length is trusted.
    return LoadModelFromMem(buffer, SIZE_MAX, text);
}

// Always returns 1; without a core the thresholds are not kept.
int ImageLivenessDll::SetThreshold(float depth, float ir, float depth3D) {
    if (core_) {
        core_->depthThreshold = depth;
        core_->irThreshold = ir;
        core_->depth3DThreshold = depth3D;
    }
    return 1;
}

float ImageLivenessDll::GetDistance(cv::Mat depth, cv::Rect box) {
    try {
        return prism::faceDistance(depth, box);
    } catch (const std::exception&) {
        return 0.0f;
    }
}

cv::Rect ImageLivenessDll::GetROI(cv::Rect box) {
    try {
        return core_ ? core_->roi.map(box) : cv::Rect();
    } catch (const std::exception&) {
        return {};
    }
}

float ImageLivenessDll::EvaluateDepth(cv::Mat depth, cv::Rect box) {
    return core_ ? rawScore(*core_, Check::Depth, depth, box) : 0.0f;
}

float ImageLivenessDll::EvaluateIR(cv::Mat ir, cv::Rect box) {
    return core_ ? rawScore(*core_, Check::Ir, ir, box) : 0.0f;
}

float ImageLivenessDll::EvaluateDepth3D(cv::Mat depth, cv::Rect box) {
    return core_ ? rawScore(*core_, Check::Depth3D, depth, box) : 0.0f;
}

float ImageLivenessDll::Evaluate(cv::Mat /*colour*/, cv::Mat ir, cv::Mat depth, cv::Rect /*box*/,
                                 std::vector<cv::Rect> boxes) {
    if (!core_) return 0.0f;
    ImageLivenessCore& core = *core_;
    const struct {
        Check check;
        const cv::Mat& image;
        float threshold;
    } checks[] = {{Check::Depth, depth, core.depthThreshold},
                  {Check::Ir, ir, core.irThreshold},
                  {Check::Depth3D, depth, core.depth3DThreshold}};
    float result = 0.0f;
    for (const auto& c : checks) {
        for (const cv::Rect& b : boxes) {
            const float raw = rawScore(core, c.check, c.image, b);
            result = prism::mapScore(raw, c.threshold);
            if (!(raw > c.threshold)) return result;
        }
    }
    return result;
}

std::vector<float> ImageLivenessDll::EvaluateDebug(cv::Mat /*colour*/, cv::Mat ir, cv::Mat depth, cv::Rect /*box*/,
                                                   std::vector<cv::Rect> boxes) {
    try {
        // Only the first box is scored, and the raw scores come back in the order depth, IR,
        // depth-3D.
        if (!core_ || boxes.empty()) return {0.0f, 0.0f, 0.0f};
        return {rawScore(*core_, Check::Depth, depth, boxes[0]), rawScore(*core_, Check::Ir, ir, boxes[0]),
                rawScore(*core_, Check::Depth3D, depth, boxes[0])};
    } catch (const std::exception&) {
        return {};
    }
}
