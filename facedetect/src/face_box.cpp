/*
 * Box arithmetic the cascade stages share, on float boxes with inclusive corners, so a side spans
 * x2 - x1 + 1 pixels. A stage scores candidates with AcceptOrKeepBest and FallBackToBest, thins
 * them with Nms, then moves them with RegressBoxes and SquareBoxes and drops or clips boxes that
 * leave the image. PatchRect, CropPadded and SquareBox turn float boxes into integer rectangles
 * and zero-padded patches; the helpers edit the given vector in place and keep no state.
 */
#include "face_box.h"

#include <algorithm>
#include <cmath>

namespace SPOTTER_NAMESPACE {

namespace {

// Far beyond any image side, and small enough that sums of two stay in int.
constexpr float kIntLimit = 1 << 30;

// Inclusive corners: x1 = 10, x2 = 19 is 10 pixels wide.
float Width(const FaceBox& b) { return b.x2 - b.x1 + 1; }
float Height(const FaceBox& b) { return b.y2 - b.y1 + 1; }

// Erases the boxes `drop` picks; the rest keep their order.
template <typename Pred>
void EraseIf(std::vector<FaceBox>& boxes, Pred drop) {
    boxes.erase(std::remove_if(boxes.begin(), boxes.end(), drop), boxes.end());
}

}  // namespace

bool AcceptOrKeepBest(int mode, float threshold, const FaceBox& box, StageResult& result) {
    if (mode == kModeNormal) return box.score >= threshold;
    if (mode != kModeAtLeastOne) return false;
    // At-least-one mode accepts at half the threshold: with 0.8, a score of 0.45 is kept, while
    // 0.3 only competes for result.best.
    if (box.score >= threshold * 0.5f) return true;
    // Strictly greater, so among equal scores the first candidate seen stays the best.
    if (box.score > result.best.score) result.best = box;
    return false;
}

void FallBackToBest(int mode, StageResult& result) {
    // A recorded candidate has a score of at least 0; a fresh one has -1.
    if (mode == kModeAtLeastOne && result.boxes.empty() && result.best.score > -1.0f)
        result.boxes.push_back(result.best);
}

int RoundToInt(float v) {
    if (std::isnan(v)) return 0;
    // Clamping first keeps the cast defined: 1e12 becomes 1073741824 instead of overflowing.
    return static_cast<int>(std::nearbyint(std::clamp(v, -kIntLimit, kIntLimit)));
}

cv::Rect_<int> PatchRect(const FaceBox& box) {
    // Width and height come from the inclusive corners before rounding: x1 = 10.4, x2 = 19.6 gives
    // x 10 and width round(10.2) = 10.
    return {RoundToInt(box.x1), RoundToInt(box.y1), RoundToInt(Width(box)), RoundToInt(Height(box))};
}

void RegressBoxes(std::vector<FaceBox>& boxes) {
    for (FaceBox& b : boxes) {
        // Width and height are taken before any corner moves, so every offset scales by the
        // original size: w = 20 and reg[0] = 0.1 shift x1 by 2.
        const float w = Width(b), h = Height(b);
        b.x1 += b.reg[0] * w;
        b.y1 += b.reg[1] * h;
        b.x2 += b.reg[2] * w;
        b.y2 += b.reg[3] * h;
    }
}

void SquareBoxes(std::vector<FaceBox>& boxes) {
    for (FaceBox& b : boxes) {
        const float w = Width(b), h = Height(b);
        const float side = std::max(w, h);
        // The centre stays and the shorter side grows: x 0..9, y 0..19 gives side 20, x1 = -5, x2
        // = 15.
        b.x1 = b.x1 + w * 0.5f - side * 0.5f;
        b.y1 = b.y1 + h * 0.5f - side * 0.5f;
        b.x2 = b.x1 + side;
        b.y2 = b.y1 + side;
    }
}

void ClipBoxes(std::vector<FaceBox>& boxes, int cols, int rows) {
    // Boxes without positive extent go before clamping, which only bounds corners to 0 and the
    // last column or row.
    EraseIf(boxes, [](const FaceBox& b) { return b.x1 >= b.x2 || b.y1 >= b.y2; });
    for (FaceBox& b : boxes) {
        b.x1 = std::max(b.x1, 0.0f);
        b.y1 = std::max(b.y1, 0.0f);
        b.x2 = std::min(b.x2, static_cast<float>(cols - 1));
        b.y2 = std::min(b.y2, static_cast<float>(rows - 1));
    }
}

float InsideRatio(int cols, int rows, const FaceBox& b) {
    // Inside extents are floored at 0: cols 100 and x -50..49 leave 50 of 100 columns, a ratio of
    // 0.5 when the rows all fit.
    const float inH = std::max(std::min(b.y2, static_cast<float>(rows - 1)) - std::max(b.y1, 0.0f) + 1, 0.0f);
    const float inW = std::max(std::min(b.x2, static_cast<float>(cols - 1)) - std::max(b.x1, 0.0f) + 1, 0.0f);
    return inH * inW / (Height(b) * Width(b));
}

void DropMostlyOutside(std::vector<FaceBox>& boxes, int cols, int rows) {
    EraseIf(boxes, [cols, rows](const FaceBox& b) {
        // A third, computed in float, is 0.3333333432 and stays.
        return static_cast<double>(InsideRatio(cols, rows, b)) < 0.33333 || b.x1 >= b.x2 || b.y1 >= b.y2;
    });
}

void MapKeyPoints(std::vector<FaceBox>& boxes) {
    for (FaceBox& b : boxes) {
        const float w = Width(b), h = Height(b);
        for (size_t k = 0; k < b.keypoints.size(); ++k)
            b.keypoints[k] = k % 2 == 0 ? b.keypoints[k] * w + b.x1 : b.keypoints[k] * h + b.y1;
    }
}

void CropPadded(const cv::Rect_<int>& rect, const cv::Mat& image, cv::Mat& patch) {
    // The patch always has the rectangle's size and stays zero outside the image: x -5, width 20
    // copies image columns 0..14 into patch columns 5..19.
    patch = cv::Mat::zeros(rect.height, rect.width, image.type());
    const cv::Rect_<int> inside = rect & cv::Rect_<int>(0, 0, image.cols, image.rows);
    if (inside.empty()) return;
    image(inside).copyTo(patch(cv::Rect_<int>(inside.x - rect.x, inside.y - rect.y, inside.width, inside.height)));
}

bool CompareBoxScore(const FaceBox& a, const FaceBox& b) {
    // Higher score first; on a tie the wider box leads, and stable_sort keeps input order for full
    // ties.
    if (a.score != b.score) return a.score > b.score;
    return a.x2 - a.x1 > b.x2 - b.x1;
}

void Nms(std::vector<FaceBox>& boxes, const std::string& mode, float threshold) {
    std::stable_sort(boxes.begin(), boxes.end(), CompareBoxScore);
    const bool iou = mode == "iou";
    // Marking instead of erasing keeps the walk linear in moves; the boxes
    // left and their order are those of erasing each absorbed box at once.
    std::vector<char> gone(boxes.size(), 0);
    for (size_t i = 0; i < boxes.size(); ++i) {
        if (gone[i]) continue;
        FaceBox& p = boxes[i];
        const float areaP = Height(p) * Width(p);
        float maskSum = p.mask;
        float count = 1;
        for (size_t j = i + 1; j < boxes.size(); ++j) {
            if (gone[j]) continue;
            const FaceBox& q = boxes[j];
            const float inter = std::max(std::min(p.x2, q.x2) - std::max(p.x1, q.x1) + 1, 0.0f) *
                                std::max(std::min(p.y2, q.y2) - std::max(p.y1, q.y1) + 1, 0.0f);
            const float areaQ = Height(q) * Width(q);
            // Two 10x10 boxes offset by 5 columns share 50 pixels: 50 / 150 = 0.33 as IoU, 50 /
            // 100 = 0.5 over the smaller.
            const float overlap = iou ? inter / (areaP + areaQ - inter) : inter / std::min(areaP, areaQ);
            if (overlap > threshold) {
                maskSum += q.mask;
                count += 1;
                gone[j] = 1;
            }
        }
        // The mask becomes the mean over the box and those it absorbed: 1 with one absorbed 0
        // gives 0.5.
        p.mask = maskSum / count;
    }
    size_t kept = 0;
    for (size_t i = 0; i < boxes.size(); ++i)
        if (!gone[i]) {
            if (kept != i) boxes[kept] = std::move(boxes[i]);
            ++kept;
        }
    boxes.resize(kept);
}

cv::Rect_<int> SquareBox(const FaceBox& box, int cols, int rows) {
    const float w = Width(box), h = Height(box);
    // The side is 0.45 of width plus height and the top sits 0.42 of a side above centre: a
    // 100x100 box at 0,0 gives side 90, x 5, y 12.2.
    const float side = (w + h) * 0.45f;
    const float x = box.x1 + w * 0.5f - side * 0.5f;
    const float y = box.y1 + h * 0.5f - side * 0.42f;
    cv::Rect_<int> r(RoundToInt(x), RoundToInt(y), RoundToInt(side), RoundToInt(side));
    r.x = std::max(r.x, 0);
    r.y = std::max(r.y, 0);
    // An edge past the last column or row is cut back to the image: x 20, width 90, cols 100
    // leaves width 80.
    if (r.x + r.width > cols - 1) r.width = cols - r.x;
    if (r.y + r.height > rows - 1) r.height = rows - r.y;
    return r;
}

}  // namespace SPOTTER_NAMESPACE
