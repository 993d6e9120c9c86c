// Attack scoring: one input image per attack kind, its net, its threshold.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

#include <opencv2/imgproc.hpp>

#include "liveness_context.h"

namespace vqZazEruvedav {

namespace {

const cv::Size kSquare224(224, 224);
const cv::Size kSquare256(256, 256);

// Only a non-empty, two-dimensional, three-channel 8-bit image counts. Every input builder returns
// an empty image otherwise, and scoreKind then treats that kind as not run.
bool usable(const cv::Mat& frame) { return !frame.empty() && frame.type() == CV_8UC3 && frame.dims == 2; }

// The pixels of `box` with the frame extended by repeating its edge pixels
// where the box leaves it, resized to `size`. A box far larger than the
// frame is sampled straight from the frame (the same picture) instead of
// being built at full size first.
cv::Mat replicateCrop(const cv::Mat& frame, const cv::Rect& box, cv::Size size) {
    const cv::Rect whole(0, 0, frame.cols, frame.rows);
    // `in` is the part of the box that lies on the frame. With no overlap there is nothing to
    // replicate, so an empty image marks the kind as not run.
    const cv::Rect in = box & whole;
    if (in.area() <= 0) return cv::Mat();
    cv::Mat out;
    // The padded path is used up to 16 times the frame's pixel count. The four pad sizes are how
    // far the box reaches past the top, bottom, left and right frame edges. Example: on a 640x480
    // frame (307200 pixels, limit 4915200), a 1200x1200 box of 1440000 pixels takes this path.
    if (static_cast<double>(box.width) * box.height <= 16.0 * frame.total()) {
        cv::Mat padded;
        cv::copyMakeBorder(frame(in), padded, in.y - box.y, box.y + box.height - in.y - in.height, in.x - box.x,
                           box.x + box.width - in.x - in.width, cv::BORDER_REPLICATE);
        cv::resize(padded, out, size, 0, 0, cv::INTER_LINEAR);
        return out;
    }
    // For larger boxes, each output pixel maps to a box coordinate with the same centre alignment
    // a linear resize uses, offset by the box origin. Remap's replicate border then clamps
    // coordinates outside the frame to its edge pixels, so the padded image is never allocated.
    cv::Mat mapX(size, CV_32FC1), mapY(size, CV_32FC1);
    const double sx = static_cast<double>(box.width) / size.width, sy = static_cast<double>(box.height) / size.height;
    for (int v = 0; v < size.height; ++v) {
        const float y = static_cast<float>(box.y + std::max((v + 0.5) * sy - 0.5, 0.0));
        for (int u = 0; u < size.width; ++u) {
            mapX.at<float>(v, u) = static_cast<float>(box.x + std::max((u + 0.5) * sx - 0.5, 0.0));
            mapY.at<float>(v, u) = y;
        }
    }
    cv::remap(frame, out, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    return out;
}

// Key-point values far outside any frame stay outside, without overflow.
int pixel(double v) { return static_cast<int>(std::lround(std::clamp(v, -1.0e8, 1.0e8))); }

}  // namespace

// Pads the shorter side with repeated edge rows or columns, split evenly with any odd pixel after,
// so the whole frame becomes square before shrinking to 224. Example: 640x480 gives diff 160, so
// 80 rows are added above and 80 below, making a 640x640 square.
cv::Mat MakeBorderInput(cv::Mat frame) {
    if (!usable(frame)) return cv::Mat();
    const int diff = std::abs(frame.rows - frame.cols);
    const int before = diff / 2, after = diff - before;
    cv::Mat square;
    if (frame.cols > frame.rows)
        cv::copyMakeBorder(frame, square, before, after, 0, 0, cv::BORDER_REPLICATE);
    else
        cv::copyMakeBorder(frame, square, 0, 0, before, after, cv::BORDER_REPLICATE);
    cv::Mat out;
    cv::resize(square, out, kSquare224, 0, 0, cv::INTER_LINEAR);
    return out;
}

// The whole frame is squashed to 256x256 without keeping its aspect ratio.
cv::Mat MakePaperInput(cv::Mat frame) {
    if (!usable(frame)) return cv::Mat();
    cv::Mat out;
    cv::resize(frame, out, kSquare256, 0, 0, cv::INTER_LINEAR);
    return out;
}

cv::Mat MakeVideoInput(cv::Mat frame, const cv::Rect& face) {
    if (!usable(frame) || face.width <= 0 || face.height <= 0) return cv::Mat();
    // A box twice the face size around the same centre. Example: face (100,100,200,200) gives
    // (0,0,400,400). Near an edge it is kept inside the frame rather than padded.
    const cv::Rect doubled(face.x - face.width / 2, face.y - face.height / 2, 2 * face.width, 2 * face.height);
    // A doubled box with no pixel on the frame yields no input, instead of an empty crop.
    if ((doubled & cv::Rect(0, 0, frame.cols, frame.rows)).area() <= 0) return cv::Mat();
    const int x = std::max(0, doubled.x), y = std::max(0, doubled.y);
    const cv::Rect box(x, y, std::min(doubled.width, frame.cols - x), std::min(doubled.height, frame.rows - y));
    cv::Mat out;
    cv::resize(frame(box), out, kSquare224, 0, 0, cv::INTER_CUBIC);
    return out;
}

cv::Mat MakeCardInput(cv::Mat frame, const cv::Rect& face) {
    if (!usable(frame) || face.width <= 0 || face.height <= 0) return cv::Mat();
    // Three face widths and heights centred on the face, with edges replicated where the box
    // leaves the frame. Example: face (300,200,100,100) gives box (200,100,300,300).
    return replicateCrop(frame, cv::Rect(face.x - face.width, face.y - face.height, 3 * face.width, 3 * face.height),
                         kSquare256);
}

cv::Mat MakeMask3dInput(cv::Mat frame, const cv::Rect& face) {
    if (!usable(frame) || face.width <= 0 || face.height <= 0) return cv::Mat();
    // The face is widened by half its size on each side, so the box is twice the face. After the
    // resize to 256, the central 224 square is kept, dropping 16 pixels per side. Example: for a
    // 200-pixel face that is 25 original pixels per side.
    const int mx = face.width / 2, my = face.height / 2;
    const cv::Mat big = replicateCrop(
        frame, cv::Rect(face.x - mx, face.y - my, face.width + 2 * mx, face.height + 2 * my), kSquare256);
    if (big.empty()) return big;
    return big(cv::Rect(16, 16, 224, 224)).clone();
}

cv::Mat MakeMaskInput(cv::Mat frame, const cv::Rect& face, const std::vector<float>& k) {
    // Key points are 9 x values then 9 y values. Any other count, or a non-finite value, gives no
    // input.
    if (!usable(frame) || k.size() != 18) return cv::Mat();
    for (float v : k)
        if (!std::isfinite(v)) return cv::Mat();
    auto x = [&](int i) { return double(k[static_cast<size_t>(i)]); };
    auto y = [&](int i) { return double(k[static_cast<size_t>(9 + i)]); };
    // Patch centres: a is the midpoint of points 1 and 2, b of points 3 and 4, c the mean of
    // points 5 to 8, and d is point 0 itself.
    const cv::Point a(pixel((x(1) + x(2)) / 2), pixel((y(1) + y(2)) / 2));
    const cv::Point b(pixel((x(3) + x(4)) / 2), pixel((y(3) + y(4)) / 2));
    const cv::Point c(pixel((x(5) + x(6) + x(7) + x(8)) / 4), pixel((y(5) + y(6) + y(7) + y(8)) / 4));
    const cv::Point d(pixel(x(0)), pixel(y(0)));
    // The patch side is 4/15 of the face height. Example: height 300 gives s 80, half 40 and t 66.
    // The fourth patch then runs from 66 pixels above point d to 13 below it (height 13+66=79).
    const int s = 4 * face.height / 15;
    if (s <= 0) return cv::Mat();
    const int half = s / 2, t = half * 5 / 3;
    const cv::Rect patches[4] = {
        {a.x - half, a.y - half, s, s},
        {b.x - half, b.y - half, s, s},
        {c.x - half, c.y - half, s, s},
        {d.x - half, d.y - t, s, half / 3 + t},  // mostly above the point
    };
    const cv::Point corners[4] = {{0, 0}, {64, 0}, {0, 64}, {64, 64}};
    cv::Mat mosaic(128, 128, CV_8UC3);
    for (int i = 0; i < 4; ++i) {
        const cv::Rect p = patches[i] & cv::Rect(0, 0, frame.cols, frame.rows);
        // A patch wholly off the frame makes the kind not run. A partly visible patch is clipped
        // and stretched to fill its 64x64 tile.
        if (p.area() <= 0) return cv::Mat();
        cv::resize(frame(p), mosaic(cv::Rect(corners[i], cv::Size(64, 64))), cv::Size(64, 64), 0, 0,
                   cv::INTER_LINEAR);
    }
    // Only channel 0 of the 2x2 mosaic is kept and copied into all three channels.
    cv::Mat blue;
    cv::extractChannel(mosaic, blue, 0);
    cv::Mat out;
    cv::merge(std::vector<cv::Mat>{blue, blue, blue}, out);
    return out;
}

namespace {

// `bit` is the kind's flag in attack_op, `slot` indexes attack.slots, `threshold` and `field`
// select the setting and score member, and `code` is what an over-threshold score returns.
struct AttackKind {
    int bit;
    int slot;
    float LivenessSettings::*threshold;
    int code;
    float LivenessAttackScores::*field;
};

// In the order both procedures check them.
constexpr AttackKind kKinds[] = {
    {kBorderNet, 0, &LivenessSettings::border_thres, kBorderAttack, &LivenessAttackScores::border},
    {kMaskNet, 1, &LivenessSettings::mask_attack_thres, kMaskAttack, &LivenessAttackScores::mask},
    {kVideoNet, 2, &LivenessSettings::texture_thres, kVideoAttack, &LivenessAttackScores::video},
    {kPaperNet, 4, &LivenessSettings::paper_thres, kPaperAttack, &LivenessAttackScores::paper},
    {kMask3dNet, 5, &LivenessSettings::mask3d_thres, kCardOrMask3dAttack, &LivenessAttackScores::mask3d},
    {kCardNet, 6, &LivenessSettings::card_thres, kCardOrMask3dAttack, &LivenessAttackScores::card},
};

// The score of one kind; none when its net is not loaded, has never
// produced a score, or its input region holds no frame pixel: such a kind
// was not run and is never an attack.
std::optional<float> scoreKind(AttackModule& attack, const AttackKind& kind, const cv::Mat& frame, const cv::Rect& face,
                const std::vector<float>& keyPoints) {
    // The slot must be loaded, and its net must have set `scored`, for a score to exist.
    NetSlot& slot = attack.slots[kind.slot];
    if (!slot.loaded) return std::nullopt;
    try {
        switch (kind.bit) {
            case kBorderNet: {
                const cv::Mat in = MakeBorderInput(frame);
                if (in.empty()) return std::nullopt;
                RunFirstOutput(slot, in);
                break;
            }
            case kMaskNet: {
                const cv::Mat in = MakeMaskInput(frame, face, keyPoints);
                if (in.empty()) return std::nullopt;
                RunFirstClass(slot, in);
                // The mask net's score is reported as one minus the slot's score. It is then
                // compared like the others: above the threshold means an attack.
                return slot.scored ? std::optional<float>(1.0f - slot.score) : std::nullopt;
            }
            case kVideoNet: {
                const cv::Mat in = MakeVideoInput(frame, face);
                if (in.empty()) return std::nullopt;
                RunFirstClass(slot, in);
                break;
            }
            case kPaperNet: {
                const cv::Mat in = MakePaperInput(frame);
                if (in.empty()) return std::nullopt;
                RunFirstClass(slot, in);
                break;
            }
            case kMask3dNet: {
                const cv::Mat in = MakeMask3dInput(frame, face);
                if (in.empty()) return std::nullopt;
                RunFirstOutput(slot, in);
                break;
            }
            case kCardNet: {
                const cv::Mat in = MakeCardInput(frame, face);
                if (in.empty()) return std::nullopt;
                RunFirstClass(slot, in);
                break;
            }
            default: return std::nullopt;
        }
    } catch (const cv::Exception& e) {
        std::fprintf(stderr, "Fail to build attack input: %s\n", e.what());
        return std::nullopt;
    }
    return slot.scored ? std::optional<float>(slot.score) : std::nullopt;
}

// The mask net is skipped unless exactly 18 key-point values are given, even when its bit is set.
bool selected(const AttackKind& kind, const LivenessSettings& s, const std::vector<float>& keyPoints) {
    if (!(s.attack_op & kind.bit)) return false;
    return kind.bit != kMaskNet || keyPoints.size() == 18;
}

}  // namespace

// Every selected kind is scored. Kinds not run get -1, and the caller's scores are overwritten on
// every call, even when the frame is unusable. An unusable frame returns 0.
int ScoreAttacks(AttackModule& attack, LivenessContext& context, const cv::Mat& image, const cv::Rect& face,
                 const std::vector<float>& keyPoints, LivenessAttackScores& scores) {
    LivenessAttackScores local{-1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f};
    int code = 0;
    const LivenessSettings& s = context.frame.settings;
    // Grey and BGRA frames are scored as their BGR copies.
    cv::Mat frame = image;
    // Grey and BGRA frames are converted into `frame`, which then gets its own storage, so the
    // caller's image is unchanged.
    if (!image.empty() && image.type() == CV_8UC1) cv::cvtColor(image, frame, cv::COLOR_GRAY2BGR);
    if (!image.empty() && image.type() == CV_8UC4) cv::cvtColor(image, frame, cv::COLOR_BGRA2BGR);
    if (usable(frame)) {
        for (const AttackKind& kind : kKinds) {
            if (!selected(kind, s, keyPoints)) continue;
            const std::optional<float> score = scoreKind(attack, kind, frame, face, keyPoints);
            local.*kind.field = score.value_or(-1.0f);
            if (score && *score > s.*kind.threshold) code = kind.code;
        }
    }
    scores = local;
    return code;
}

// Scores the fourth sample (index 3), or returns 0 when the sample list is shorter. The frame is
// cloned so the nets work on a private copy.
int ScoreBestImageAttacks(AttackModule& attack, LivenessContext& context) {
    const std::vector<const SampleRecord*> list = context.frame.SampleList();
    if (list.size() < 4) return 0;
    const cv::Mat frame = list[3]->image.clone();
    const cv::Rect face = list[3]->rect;
    const std::vector<float> keyPoints = list[3]->keyPoints;
    const LivenessSettings& s = context.frame.settings;
    for (const AttackKind& kind : kKinds) {
        if (!selected(kind, s, keyPoints)) continue;
        const std::optional<float> score = scoreKind(attack, kind, frame, face, keyPoints);
        // Only kinds reached before an early return are written. Fields of later kinds keep
        // whatever attack.last held from earlier calls.
        attack.last.*kind.field = score.value_or(-1.0f);
        if (score && *score > s.*kind.threshold) return kind.code;
    }
    return 0;
}

}  // namespace vqZazEruvedav
