// The public networks (models/README.md) on a real photo: the face detector
// on a 640 x 480 crop of a group photo, on the caller's thread (device -1)
// and over one worker thread per stage (device -2), against the same three
// networks driven by a plain OpenCV dnn loop written here (same pyramid, same
// thresholds, same box rules); and the embedding of one aligned face, against
// the embedder run by plain OpenCV dnn. Everything runs on one thread.
//
// Needs the imported networks (scripts/import-models.sh) and the packed
// models (the real_models target); without them every benchmark is skipped.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "real_faces.h"

namespace {

// Both detectors search for the same smallest face: kMinSize becomes the spotter's min_size, and
// in the plain loop it fixes the first pyramid scale as 12 / kMinSize.
constexpr int kMinSize = realfaces::kMinFace;
// Each pyramid level is kFactor times the one before on both sides; a 100-pixel side becomes
// round(70.9) = 71, then round(50.339) = 50.
constexpr float kFactor = 0.709f;
// Index 0 gates proposals, 1 refinement and 2 the output stage; a score equal to its threshold is
// kept, since only lower scores are skipped.
constexpr float kThresholds[3] = {0.6f, 0.7f, 0.7f};  // as models/spotter.param gives them
// Both cascade benchmarks stop with an error unless exactly this many faces come back, so a pass
// that finds other faces is never timed as if it were a valid one.
constexpr size_t kPeople = 4;

const std::string kModels = REAL_MODELS;
const std::string kImported = REAL_MODELS_IMPORTED;

// sample6.jpg at a third of its size (640 x 512), its top 480 rows: all four
// faces of the photo, 70 to 80 pixels each.
const cv::Mat& Crop() {
    // Built once, on the first call; any failure leaves an empty Mat, which every benchmark checks
    // before it runs.
    static const cv::Mat crop = [] {
        const cv::Mat photo = cv::imread(kImported + "/photos/sample6.jpg", cv::IMREAD_COLOR);
        if (photo.empty()) return cv::Mat();
        cv::Mat small;
        // The height keeps the aspect ratio: a 1920 x 1536 photo gives round(1536 * 640 / 1920) =
        // 512 rows.
        cv::resize(photo, small, cv::Size(640, static_cast<int>(std::lround(photo.rows * 640.0 / photo.cols))), 0, 0,
                   cv::INTER_AREA);
        // A scaled photo shorter than 480 rows cannot give the full crop, so it counts as missing.
        if (small.rows < 480) return cv::Mat();
        // The clone makes the crop own its pixels instead of viewing the local scaled image.
        return small(cv::Rect(0, 0, 640, 480)).clone();
    }();
    return crop;
}

void BM_RealCascade_Spotter(benchmark::State& state) {
    // OpenCV's own parallel loops are held to one thread, so the timings compare the detectors'
    // code and not OpenCV's thread pool.
    cv::setNumThreads(1);
    const int device = static_cast<int>(state.range(0));
    ISpotter spotter;
    const PARAM_LOCAL_DET_CAS_DL oneWorker{1};
    std::string folder = kModels + "/" + realfaces::kSpotterFolder;
    // GetParam runs after loading, so only min_size differs from the values the loaded model
    // reports.
    PARAM_DET_CAS_DL param{};
    if (Crop().empty() || spotter.SetParam(oneWorker) != DET_DL_OK ||
        spotter.LoadModel(&folder[0], device) != DET_DL_OK || spotter.GetParam(param) != DET_DL_OK) {
        state.SkipWithError("the real models or the photo are missing");
        return;
    }
    param.min_size = kMinSize;
    spotter.SetParam(param);
    std::vector<cv::Rect_<int>> faces(64);
    for (auto _ : state) {
        // count is reset on every pass because DoDetection overwrites it with the number found.
        int count = 64;
        if (spotter.DoDetection(Crop(), faces.data(), count, nullptr, nullptr, {}, false) != DET_DL_OK ||
            static_cast<size_t>(count) != kPeople) {
            state.SkipWithError("detection failed");
            break;
        }
    }
}
// Real time is measured so that work done on the detector's worker threads under device -2 is
// counted.
BENCHMARK(BM_RealCascade_Spotter)->Arg(-1)->Arg(-2)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- the plain loop ----

struct Box {
    // Corners are inclusive pixel coordinates, so the width is x2 - x1 + 1; reg holds four
    // offsets, as fractions of width and height, that Regress applies.
    float x1, y1, x2, y2, score;
    float reg[4];
};

void Nms(std::vector<Box>& boxes, float threshold, bool byMin) {
    std::stable_sort(boxes.begin(), boxes.end(), [](const Box& a, const Box& b) { return a.score > b.score; });
    std::vector<Box> kept;
    // A suppressed box neither survives nor suppresses others.
    std::vector<bool> gone(boxes.size(), false);
    for (size_t i = 0; i < boxes.size(); ++i) {
        if (gone[i]) continue;
        const Box& p = boxes[i];
        kept.push_back(p);
        const float ap = (p.x2 - p.x1 + 1) * (p.y2 - p.y1 + 1);
        for (size_t j = i + 1; j < boxes.size(); ++j) {
            if (gone[j]) continue;
            const Box& q = boxes[j];
            const float iw = std::max(std::min(p.x2, q.x2) - std::max(p.x1, q.x1) + 1, 0.0f);
            const float ih = std::max(std::min(p.y2, q.y2) - std::max(p.y1, q.y1) + 1, 0.0f);
            const float inter = iw * ih, aq = (q.x2 - q.x1 + 1) * (q.y2 - q.y1 + 1);
            const float overlap = byMin ? inter / std::min(ap, aq) : inter / (ap + aq - inter);
            if (overlap > threshold) gone[j] = true;
        }
    }
    // The survivors replace the input, highest score first.
    boxes.swap(kept);
}

void Regress(std::vector<Box>& boxes) {
    for (Box& b : boxes) {
        const float w = b.x2 - b.x1 + 1, h = b.y2 - b.y1 + 1;
        b.x1 += b.reg[0] * w;
        b.y1 += b.reg[1] * h;
        b.x2 += b.reg[2] * w;
        b.y2 += b.reg[3] * h;
    }
}

// The shorter side grows to the longer one about the centre: a box 0..39 by 0..59 gives side 60,
// x1 = 0 + 20 - 30 = -10 and x2 = 50, so boxes may leave the image.
void Square(std::vector<Box>& boxes) {
    for (Box& b : boxes) {
        const float w = b.x2 - b.x1 + 1, h = b.y2 - b.y1 + 1, side = std::max(w, h);
        b.x1 += w * 0.5f - side * 0.5f;
        b.y1 += h * 0.5f - side * 0.5f;
        b.x2 = b.x1 + side;
        b.y2 = b.y1 + side;
    }
}

// Boxes with no positive extent are dropped; the rest are clamped to 0..cols-1 and 0..rows-1.
void Clip(std::vector<Box>& boxes, int cols, int rows) {
    std::vector<Box> kept;
    for (Box b : boxes) {
        if (b.x1 >= b.x2 || b.y1 >= b.y2) continue;
        b.x1 = std::max(b.x1, 0.0f);
        b.y1 = std::max(b.y1, 0.0f);
        b.x2 = std::min(b.x2, cols - 1.0f);
        b.y2 = std::min(b.y2, rows - 1.0f);
        kept.push_back(b);
    }
    boxes.swap(kept);
}

// Corners and inclusive sizes are rounded with nearbyint, which in the default rounding mode sends
// ties to even, so 2.5 becomes 2.
cv::Rect Rounded(const Box& b) {
    return cv::Rect(static_cast<int>(std::nearbyint(b.x1)), static_cast<int>(std::nearbyint(b.y1)),
                    static_cast<int>(std::nearbyint(b.x2 - b.x1 + 1)), static_cast<int>(std::nearbyint(b.y2 - b.y1 + 1)));
}

struct PlainCascade {
    cv::dnn::Net pnet, rnet, onet;
    // All three networks must load before Detect is called; any cv::Exception while reading makes
    // Load answer false and the benchmark skip.
    bool Load() {
        try {
            pnet = cv::dnn::readNetFromONNX(kImported + "/onnx/pnet.onnx");
            rnet = cv::dnn::readNetFromONNX(kImported + "/onnx/rnet.onnx");
            onet = cv::dnn::readNetFromONNX(kImported + "/onnx/onet.onnx");
        } catch (const cv::Exception&) {
            return false;
        }
        return true;
    }

    // Runs `net` on patches already resized to its input; (v - 127.5) / 128.
    std::vector<cv::Mat> Run(cv::dnn::Net& net, const std::vector<cv::Mat>& patches,
                             const std::vector<cv::String>& names) {
        // cv::Size() keeps each patch at its own size, so every patch in one call must already be
        // that net's input size.
        net.setInput(cv::dnn::blobFromImages(patches, 0.0078125, cv::Size(), cv::Scalar::all(127.5)));
        std::vector<cv::Mat> outs;
        // The outputs come back in the order of names, and callers index outs by that order.
        net.forward(outs, names);
        return outs;
    }

    size_t Detect(const cv::Mat& img) {
        // Proposals over the pyramid, each level from the one before.
        std::vector<Box> boxes;
        // The scale maps a face of kMinSize pixels onto 12 pixels, the window of the proposal net.
        float scale = 12.0f / kMinSize;
        int w = static_cast<int>(std::nearbyint(img.cols * scale)), h = static_cast<int>(std::nearbyint(img.rows * scale));
        cv::Mat level;
        cv::resize(img, level, cv::Size(w, h), 0, 0, cv::INTER_LINEAR);
        while (std::min(w, h) >= 12) {
            const std::vector<cv::Mat> outs = Run(pnet, {level}, {"pnet/conv4-2/BiasAdd", "pnet/prob1"});
            const cv::Mat &reg = outs[0], &prob = outs[1];
            // The face score sits in channel 1 of prob, one value per cell of the H x W grid.
            const int H = prob.size[2], W = prob.size[3];
            std::vector<Box> found;
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    const float score = prob.ptr<float>(0, 1)[y * W + x];
                    if (score < kThresholds[0]) continue;
                    // Each cell is a 12-pixel window at stride 2 in the level; dividing by scale
                    // maps it back to the image. At scale 0.5, cell x = 3, y = 4 gives x 12..34
                    // and y 16..38.
                    Box b{x * 2 / scale, y * 2 / scale, (x * 2 + 11) / scale, (y * 2 + 11) / scale, score, {}};
                    for (int k = 0; k < 4; ++k) b.reg[k] = reg.ptr<float>(0, k)[y * W + x];
                    found.push_back(b);
                }
            // Suppression runs at IoU 0.5 within each level, then at 0.7 over all levels together.
            Nms(found, 0.5f, false);
            boxes.insert(boxes.end(), found.begin(), found.end());
            scale *= kFactor;
            // Sizes are rounded from the previous rounded size, and the level is resized from the
            // previous level, not from the image.
            w = static_cast<int>(std::nearbyint(w * kFactor));
            h = static_cast<int>(std::nearbyint(h * kFactor));
            if (std::min(w, h) >= 12) cv::resize(level, level, cv::Size(w, h), 0, 0, cv::INTER_LINEAR);
        }
        Nms(boxes, 0.7f, false);
        Regress(boxes);
        Square(boxes);

        // Refinement: padded 24 x 24 patches.
        std::vector<cv::Mat> patches;
        for (const Box& b : boxes) {
            const cv::Rect r = Rounded(b);
            // Zero padding stands in for the parts outside the image; the max with 1 keeps
            // degenerate boxes from giving an empty patch.
            cv::Mat patch = cv::Mat::zeros(std::max(r.height, 1), std::max(r.width, 1), img.type());
            const cv::Rect inside = r & cv::Rect(0, 0, img.cols, img.rows);
            // Subtracting r.tl() moves the visible part into patch coordinates: a box starting at
            // x = -10 receives the image from patch column 10 on.
            if (inside.area() > 0) img(inside).copyTo(patch(inside - r.tl()));
            cv::resize(patch, patch, cv::Size(24, 24), 0, 0, cv::INTER_LINEAR);
            patches.push_back(patch);
        }
        // With no proposals the remaining stages are skipped and no face is reported.
        if (patches.empty()) return 0;
        std::vector<cv::Mat> outs = Run(rnet, patches, {"rnet/conv5-2/conv5-2", "rnet/prob1"});
        std::vector<Box> refined;
        for (size_t i = 0; i < boxes.size(); ++i) {
            // Row i belongs to boxes[i], since each box added exactly one patch, in order.
            const float score = outs[1].at<float>(static_cast<int>(i), 1);
            if (score < kThresholds[1]) continue;
            Box b = boxes[i];
            b.score = score;
            for (int k = 0; k < 4; ++k) b.reg[k] = outs[0].at<float>(static_cast<int>(i), k);
            refined.push_back(b);
        }
        Nms(refined, 0.7f, false);
        Regress(refined);
        Square(refined);
        Clip(refined, img.cols, img.rows);

        // Output: 48 x 48 patches inside the image.
        patches.clear();
        std::vector<Box> taken;
        for (const Box& b : refined) {
            const cv::Rect r = Rounded(b);
            // Boxes here are not padded: a rounded box that is not wholly inside the image is
            // skipped, and taken keeps only the boxes that made a patch, so the rows still line
            // up.
            if (r.x < 0 || r.y < 0 || r.width < 1 || r.height < 1 || r.x + r.width > img.cols ||
                r.y + r.height > img.rows)
                continue;
            cv::Mat patch;
            cv::resize(img(r), patch, cv::Size(48, 48), 0, 0, cv::INTER_LINEAR);
            patches.push_back(patch);
            taken.push_back(b);
        }
        if (patches.empty()) return 0;
        outs = Run(onet, patches, {"onet/conv6-2/conv6-2", "onet/conv6-3/conv6-3", "onet/prob1"});
        std::vector<Box> faces;
        for (size_t i = 0; i < taken.size(); ++i) {
            // By the order of the names, outs[0] holds box offsets, outs[1] ten landmark values
            // and outs[2] the scores.
            const float score = outs[2].at<float>(static_cast<int>(i), 1);
            if (score < kThresholds[2]) continue;
            Box b = taken[i];
            b.score = score;
            for (int k = 0; k < 4; ++k) b.reg[k] = outs[0].at<float>(static_cast<int>(i), k);
            float points[10];
            const float bw = b.x2 - b.x1 + 1, bh = b.y2 - b.y1 + 1;
            for (int k = 0; k < 10; ++k)
                points[k] = outs[1].at<float>(static_cast<int>(i), k) * (k % 2 ? bh : bw) + (k % 2 ? b.y1 : b.x1);
            benchmark::DoNotOptimize(points);
            faces.push_back(b);
        }
        Regress(faces);
        // Using the smaller area drops a box that lies mostly inside a higher-scoring one, even
        // when their IoU is small.
        Nms(faces, 0.7f, true);
        Clip(faces, img.cols, img.rows);
        return faces.size();
    }
};

void BM_RealCascade_PlainDnn(benchmark::State& state) {
    cv::setNumThreads(1);
    PlainCascade cascade;
    if (Crop().empty() || !cascade.Load()) {
        state.SkipWithError("the real models or the photo are missing");
        return;
    }
    for (auto _ : state) {
        if (cascade.Detect(Crop()) != kPeople) {
            state.SkipWithError("detection failed");
            break;
        }
    }
}
BENCHMARK(BM_RealCascade_PlainDnn)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- one aligned face through the embedder ----

const cv::Mat& AlignedFace() {
    // Built once: the first face the realfaces pipeline finds in the photo on device -1, aligned;
    // any failure leaves an empty Mat.
    static const cv::Mat face = [] {
        realfaces::Pipeline pipeline;
        std::string why;
        const cv::Mat photo = cv::imread(kImported + "/photos/astronaut.png", cv::IMREAD_COLOR);
        std::vector<realfaces::Face> faces;
        if (photo.empty() || !pipeline.Load(kModels, -1, why) || pipeline.Detect(photo, faces) != DET_DL_OK ||
            faces.empty())
            return cv::Mat();
        return pipeline.Align(photo, faces[0]);
    }();
    return face;
}

void BM_RealEmbedOneFace_FaceMatch(benchmark::State& state) {
    cv::setNumThreads(1);
    VarnoqRecog features;
    if (AlignedFace().empty() ||
        features.init(kModels + "/" + realfaces::kFeatureModel, "", FACEMATCH_PATTERN_EXTRACT, 1, {}) != FACEMATCH_OK) {
        state.SkipWithError("the real models or the photo are missing");
        return;
    }
    // The same aligned face feeds both embedding benchmarks.
    const std::vector<cv::Mat> faces{AlignedFace()};
    cv::Mat row;
    for (auto _ : state) {
        if (features.GetSymmetryFeature(faces, row, nullptr) != FACEMATCH_OK) {
            state.SkipWithError("embedding failed");
            break;
        }
    }
}
BENCHMARK(BM_RealEmbedOneFace_FaceMatch)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RealEmbedOneFace_PlainDnn(benchmark::State& state) {
    cv::setNumThreads(1);
    cv::dnn::Net net;
    // A missing or unreadable file throws; catching it leaves net empty, and the check below skips
    // the benchmark.
    try {
        net = cv::dnn::readNetFromONNX(kImported + "/onnx/mobilefacenet.onnx");
    } catch (const cv::Exception&) {
    }
    if (AlignedFace().empty() || net.empty()) {
        state.SkipWithError("the real models or the photo are missing");
        return;
    }
    for (auto _ : state) {
        // The blob is rebuilt on every pass, so the conversion of the image is timed together with
        // the network.
        net.setInput(cv::dnn::blobFromImage(AlignedFace(), 0.0078125, cv::Size(), cv::Scalar::all(127.5)));
        cv::Mat out = net.forward();
        // With its default L2 norm, cv::normalize scales the output to unit length.
        cv::normalize(out, out);
        benchmark::DoNotOptimize(out.data);
    }
}
BENCHMARK(BM_RealEmbedOneFace_PlainDnn)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
