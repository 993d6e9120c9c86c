/*
 * Implements the three retouching stages on 8-bit BGR frames. The face lift writes several local
 * warps into one float displacement map, each later warp starting from the source positions
 * earlier ones left, and then resamples the whole frame once from an unchanged copy. Whitening
 * either maps every byte through one precomputed log curve chosen by intensity, or applies a fixed
 * tone curve and then blends in a colour grading table looked up by the pixel's blue, red and
 * green. Smoothing converts to YCrCb, filters only the luminance with a window-variance filter,
 * and converts back.
 */
#include "beauty_ops.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <opencv2/imgproc.hpp>

#include "whiten_tables.h"

namespace {

// Every public operation checks this first and returns with the image untouched when it is empty
// or of another type.
bool Bgr(const cv::Mat& image) {
    return !image.empty() && image.type() == CV_8UC3;
}

// trunc(v) limited to 0..limit, without converting out-of-range floats.
int Index(float v, int limit) {
    // NaN and every value up to 0 fail this comparison and give 0. For example, Index(3.7, 10) is
    // 3, Index(-2, 10) is 0 and Index(12, 10) is 10.
    if (!(v > 0.f)) return 0;
    if (v >= static_cast<float>(limit)) return limit;
    return static_cast<int>(v);
}

// The four pixels around (x, y) and the weights of the far ones: x1 and y1
// are the ceilings, equal to x0 and y0 on whole coordinates.
struct BilinearCell {
    int x0, x1, y0, y1;
    float fx, fy;
};

// Callers clamp inputs to 0 or above first, so floor matches truncation. fx and fy run from 0 to
// just below 1 and weight the x1 and y1 neighbours; for x = 3.25, x0 = 3, x1 = 4 and fx = 0.25.
BilinearCell CellAt(float x, float y) {
    BilinearCell c;
    c.x0 = static_cast<int>(std::floor(x));
    c.x1 = static_cast<int>(std::ceil(x));
    c.y0 = static_cast<int>(std::floor(y));
    c.y1 = static_cast<int>(std::ceil(y));
    c.fx = x - static_cast<float>(c.x0);
    c.fy = y - static_cast<float>(c.y0);
    return c;
}

float SquaredLength(cv::Point2f v) {
    return v.x * v.x + v.y * v.y;
}

// The entry's source position; an entry that has not moved stands for its
// own pixel.
cv::Point2f Position(const cv::Vec2f& entry, int column, int row) {
    // A stored x of exactly 0 is the unmoved marker of the all-zero map, so an entry a warp sets
    // to x = 0 is treated as untouched by later warps and by RemapBilinear.
    if (entry[0] == 0.f) return cv::Point2f(static_cast<float>(column), static_cast<float>(row));
    return cv::Point2f(entry[0], entry[1]);
}

// Calls fn(entry, position) for every map entry of the square window of the
// radius around the centre, cut at the map's edges.
template <typename Fn>
void ForWindow(cv::Mat& map, cv::Point2f centre, float radius, Fn fn) {
    // A NaN or infinite argument, or a radius of 0 or less, writes nothing.
    if (!(radius > 0.f) || !std::isfinite(radius) || !std::isfinite(centre.x) ||
        !std::isfinite(centre.y)) {
        return;
    }
    // Bounds are clipped to the map and the upper ones are exclusive: a centre (50, 40) with
    // radius 10 visits rows 30 to 49 and columns 40 to 59.
    const int row0 = Index(centre.y - radius, map.rows);
    const int row1 = Index(centre.y + radius, map.rows);
    const int col0 = Index(centre.x - radius, map.cols);
    const int col1 = Index(centre.x + radius, map.cols);
    for (int row = row0; row < row1; ++row) {
        cv::Vec2f* entries = map.ptr<cv::Vec2f>(row);
        // The position passed on is where this pixel currently samples from, so stacked warps
        // compose in source space.
        for (int col = col0; col < col1; ++col) fn(entries[col], Position(entries[col], col, row));
    }
}

// The 68-point layout from the 9 points the engine gives: nose tip, eye
// corners, mouth corners and lip middles in that order; the jaw and the nose
// bridge are derived from them.
std::vector<cv::Point2f> SixtyEightFromNine(const std::vector<cv::Point2f>& nine) {
    // Slots that are neither listed nor derived stay at (0, 0). FaceLiftWarp reads only the eye
    // corners and indices 2, 5, 7, 8, 9, 11, 14, 28, 30 and 57, and all of them are filled.
    std::vector<cv::Point2f> p(68, cv::Point2f(0.f, 0.f));
    const int slots[9] = {33, 36, 39, 42, 45, 48, 54, 51, 57};
    for (int i = 0; i < 9; ++i) p[slots[i]] = nine[i];
    // The bridge point 28 lies 60% of the way from the nose tip to the midpoint of the inner eye
    // corners, and point 30 reuses it.
    p[28] = p[33] + 0.6f * ((p[39] + p[42]) * 0.5f - p[33]);
    p[30] = p[28];
    // Each upper jaw point sits at its outer eye corner shifted by the bridge-to-mouth-corner
    // vector, with the vertical part stretched by 1.2.
    p[2] = cv::Point2f(p[36].x - (p[28].x - p[48].x), p[36].y - 1.2f * (p[28].y - p[48].y));
    p[14] = cv::Point2f(p[45].x - (p[28].x - p[54].x), p[45].y - 1.2f * (p[28].y - p[54].y));
    // Points 5 and 11 mirror the nose tip through each mouth corner. Point 8 extends the lower lip
    // away from the bridge by 0.8 of their distance, and 7 and 9 sit 30% of the way from 8 towards
    // 5 and 11.
    p[5] = 2.f * p[48] - p[33];
    p[11] = 2.f * p[54] - p[33];
    p[8] = p[57] - 0.8f * (p[28] - p[57]);
    p[7] = p[8] - 0.3f * (p[8] - p[5]);
    p[9] = p[8] - 0.3f * (p[8] - p[11]);
    return p;
}

}  // namespace

// ------------------------------------------------------------------ face lift

void LocalTranslateWarp(cv::Mat& map, cv::Point2f centre, cv::Point2f target, float radius) {
    // The weight k = ((r² − d²) / (|p − target|² + r² − d²))² is largest at the centre and falls
    // to 0 at the radius, so the shift fades smoothly. Each entry samples from p − k·move, which
    // carries content towards the target; with r = 10 and |move| = 2, k at the centre is
    // (100/104)², about 0.92.
    const float r2 = radius * radius;
    const cv::Point2f move = target - centre;
    ForWindow(map, centre, radius, [&](cv::Vec2f& entry, cv::Point2f p) {
        const float d2 = SquaredLength(p - centre);
        // Only the disc inside the square window changes.
        if (d2 >= r2) return;
        const float ratio = (r2 - d2) / (SquaredLength(p - target) + r2 - d2);
        const float k = ratio * ratio;
        entry = cv::Vec2f(p.x - k * move.x, p.y - k * move.y);
    });
}

void LocalScaleWarp(cv::Mat& map, cv::Point2f centre, float radius, float strength) {
    const float r2 = radius * radius;
    ForWindow(map, centre, radius, [&](cv::Vec2f& entry, cv::Point2f p) {
        const float d2 = SquaredLength(p - centre);
        if (d2 >= r2) return;
        // k scales the distance from the centre: it is 1 − strength at the centre and reaches 1 at
        // the radius, so nearby content is sampled from closer in and looks larger. With strength
        // 0.24, k is 0.76 at the centre and 0.82 halfway out.
        const float k = std::min(1.f, std::max(0.f, 1.f - (1.f - d2 / r2) * strength));
        entry = cv::Vec2f(centre.x + k * (p.x - centre.x), centre.y + k * (p.y - centre.y));
    });
}

void RemapBilinear(const cv::Mat& source, cv::Mat& image, const cv::Mat& map) {
    // When sizes or types do not match, image is left as it is.
    if (!Bgr(source) || source.size() != image.size() || image.type() != source.type() ||
        map.size() != image.size() || map.type() != CV_32FC2) {
        return;
    }
    const float maxU = static_cast<float>(image.cols - 1);
    const float maxV = static_cast<float>(image.rows - 1);
    for (int row = 0; row < image.rows; ++row) {
        const cv::Vec2f* entries = map.ptr<cv::Vec2f>(row);
        cv::Vec3b* out = image.ptr<cv::Vec3b>(row);
        for (int col = 0; col < image.cols; ++col) {
            // Unmoved entries skip the sample and keep the pixel already in image.
            if (entries[col][0] == 0.f) continue;
            // Clamping keeps all four neighbours inside source, even when a warp points outside
            // the frame.
            const float u = std::max(0.f, std::min(entries[col][0], maxU));
            const float v = std::max(0.f, std::min(entries[col][1], maxV));
            const BilinearCell cell = CellAt(u, v);
            const cv::Vec3b& a = source.at<cv::Vec3b>(cell.y0, cell.x1);
            const cv::Vec3b& b = source.at<cv::Vec3b>(cell.y0, cell.x0);
            const cv::Vec3b& c = source.at<cv::Vec3b>(cell.y1, cell.x1);
            const cv::Vec3b& d = source.at<cv::Vec3b>(cell.y1, cell.x0);
            const float fu = cell.fx;
            const float fv = cell.fy;
            for (int ch = 0; ch < 3; ++ch) {
                // The weighted sum of bytes stays within 0 to 255, and the cast truncates rather
                // than rounds.
                const float value = (a[ch] * fu + b[ch] * (1.f - fu)) * (1.f - fv) +
                                    (c[ch] * fu + d[ch] * (1.f - fu)) * fv;
                out[col][ch] = static_cast<unsigned char>(static_cast<int>(value));
            }
        }
    }
}

void FaceLiftWarp(cv::Mat& image, const std::vector<cv::Point2f>& points, bool better,
                  float intensity) {
    if (!Bgr(image)) return;
    std::vector<cv::Point2f> p;
    if (points.size() == 68)
        p = points;
    else if (points.size() == 9)
        p = SixtyEightFromNine(points);
    else
        return;
    // The warp reads from this copy while it writes into image, so no output pixel feeds a later
    // sample.
    const cv::Mat source = image.clone();

    const cv::Point2f left = (p[36] + p[39]) * 0.5f;
    const cv::Point2f right = (p[42] + p[45]) * 0.5f;
    // Every warp radius follows the distance between the two eye centres, so the effect scales
    // with the face; the plain lift uses 80% of it.
    const float radius = static_cast<float>(cv::norm(left - right)) * (better ? 1.0f : 0.8f);
    // At intensity 1, o is 0.05. The upper jaw points then move 3% of the way to the bridge and
    // the lower ones 1.8%, while the chin points move 12% towards the chin midpoint.
    const float o = 0.05f * intensity;
    const cv::Point2f chin = (p[8] + p[57]) * 0.5f;

    // An all-zero map means every pixel is unmoved until a warp writes its entry.
    cv::Mat map(image.size(), CV_32FC2, cv::Scalar::all(0));
    // The jaw moves in towards the nose, the chin up towards the mouth.
    LocalTranslateWarp(map, p[2], p[2] + 0.6f * o * (p[28] - p[2]), radius);
    LocalTranslateWarp(map, p[14], p[14] + 0.6f * o * (p[28] - p[14]), radius);
    LocalTranslateWarp(map, p[5], p[5] + 0.36f * o * (p[30] - p[5]), 0.8f * radius);
    LocalTranslateWarp(map, p[11], p[11] + 0.36f * o * (p[30] - p[11]), 0.8f * radius);
    LocalTranslateWarp(map, p[7], p[7] + 0.12f * intensity * (chin - p[7]), radius);
    LocalTranslateWarp(map, p[9], p[9] + 0.12f * intensity * (chin - p[9]), radius);
    if (better) {
        // Eye enlargement, centred a little towards the nose.
        LocalScaleWarp(map, left + 0.05f * (right - left), 0.3f * radius, 0.12f * intensity);
        LocalScaleWarp(map, right + 0.05f * (left - right), 0.3f * radius, 0.12f * intensity);
    }
    RemapBilinear(source, image, map);
}

// ------------------------------------------------------------------ whitening

WhitenCurves::WhitenCurves() {
    // Strengths 1, 1.075, ... up to 5, summed in single precision.
    for (float b = 1.0f; !(b > 5.0f); b = b + 0.075f) {
        std::array<int32_t, 256> curve{};
        const float lnB = static_cast<float>(std::log(static_cast<double>(b)));
        for (int i = 0; i < 256; ++i) {
            // Strength 1 is the identity curve, because ln 1 = 0 would make the formula below
            // divide by zero.
            if (b == 1.0f) {
                curve[i] = i;
                continue;
            }
            // The curve maps i to 255 · ln(1 + t(b − 1)) / ln b with t = i/255. 0 stays 0, mid
            // tones rise more as b grows, and the result is truncated.
            const double v = std::log(i / 255.0 * (static_cast<double>(b) - 1.0) + 1.0) /
                             static_cast<double>(lnB) * 255.0;
            curve[i] = static_cast<int32_t>(v);
        }
        curves.push_back(curve);
        strengths.push_back(b);
    }
}

void WhitenByCurves(cv::Mat& image, const WhitenCurves& curves, float intensity) {
    if (!Bgr(image) || curves.curves.empty()) return;
    const int last = static_cast<int>(curves.curves.size()) - 1;
    // The curve index is intensity · 17 rounded to nearest and capped at the last curve. Intensity
    // 0 selects the identity, 1 selects curve 17 (strength about 2.275) and 2 selects curve 34.
    const int row = std::min(last, Index(intensity * 17.f + 0.5f, last));
    cv::Mat table(1, 256, CV_8U);
    for (int v = 0; v < 256; ++v)
        table.at<unsigned char>(v) = static_cast<unsigned char>(curves.curves[row][v] & 0xFF);
    // One table serves all three channels.
    cv::LUT(image, table, image);
}

cv::Vec3b SampleColourTable(float x, float y) {
    // Coordinates are clamped to the table, so the four neighbours always exist.
    const float side = static_cast<float>(kWhitenColourTableSide - 1);
    x = std::max(0.f, std::min(x, side));
    y = std::max(0.f, std::min(y, side));
    const BilinearCell cell = CellAt(x, y);
    const int x0 = cell.x0, x1 = cell.x1, y0 = cell.y0, y1 = cell.y1;
    const float fx = cell.fx, fy = cell.fy;
    auto at = [](int px, int py, int ch) {
        // The table is stored row by row, with three bytes per entry.
        return static_cast<float>(WhitenColourTable[(py * kWhitenColourTableSide + px) * 3 + ch]);
    };
    cv::Vec3b out;
    for (int ch = 0; ch < 3; ++ch) {
        const float value = (at(x1, y0, ch) * fx + at(x0, y0, ch) * (1.f - fx)) * (1.f - fy) +
                            (at(x1, y1, ch) * fx + at(x0, y1, ch) * (1.f - fx)) * fy;
        out[ch] = static_cast<unsigned char>(static_cast<int>(value));
    }
    return out;
}

void WhitenGraded(cv::Mat& image, float intensity) {
    if (!Bgr(image)) return;
    // Step 1: every byte through the tone curve, its input stretched a little
    // so that the darkest tones stay dark.
    cv::Mat tone(1, 256, CV_8U);
    for (int v = 0; v < 256; ++v) {
        // Inputs up to 5 map to index 0 and inputs from 251 up map to 255, which stretches the
        // curve's input over the whole table; 128 maps to index 128.
        float t = (static_cast<float>(v) - 4.999999f) * 1.040816f;
        t = std::max(0.f, std::min(t, 255.f));
        tone.at<unsigned char>(v) =
            static_cast<unsigned char>(WhitenToneCurve[static_cast<int>(t)]);
    }
    // This step runs at every intensity; only step 2 is scaled by h.
    cv::LUT(image, tone, image);

    // Step 2: the colour grading table between the two blue levels around
    // the pixel's blue, blended with the pixel by h.
    const float h = intensity * 0.5f;
    for (int row = 0; row < image.rows; ++row) {
        cv::Vec3b* px = image.ptr<cv::Vec3b>(row);
        for (int col = 0; col < image.cols; ++col) {
            // Blue picks one of 16 tiles, and red and green pick the position inside it; each is
            // scaled to 0 to 15.
            const float b = px[col][0] / 255.f * 15.f;
            const float x = px[col][2] / 255.f * 15.f;
            const float y = px[col][1] / 255.f * 15.f;
            const int level1 = static_cast<int>(b);
            // level2 is the next level up, except when b's fraction is below 0.01; then it equals
            // level1. At b = 15 both are 15.
            const int level2 = static_cast<int>(b + 0.99f);
            auto sample = [&](int level) {
                // Level n is the tile at column n mod 4 and row n / 4 of a 4 by 4 grid of 16-wide
                // tiles. For B = 200, b is about 11.76: level 11 reads tile (3, 2) at offset (48,
                // 32) and level 12 reads tile (0, 3) at (0, 48), mixed 0.24 to 0.76.
                return SampleColourTable(static_cast<float>((level - 4 * (level / 4)) * 16) + x,
                                         static_cast<float>((level / 4) * 16) + y);
            };
            const cv::Vec3b s1 = sample(level1);
            const cv::Vec3b s2 = sample(level2);
            const float fb = b - static_cast<float>(level1);
            for (int ch = 0; ch < 3; ++ch) {
                // h is intensity / 2, so intensity 2 replaces the pixel with the graded colour and
                // intensity 0 keeps it.
                const int graded = static_cast<int>(s1[ch] * (1.f - fb) + s2[ch] * fb) & 0xFF;
                px[col][ch] = static_cast<unsigned char>(
                    static_cast<int>(graded * h + px[col][ch] * (1.f - h)));
            }
        }
    }
}

// ------------------------------------------------------------------ smoothing

int SmoothLevel(float intensity) {
    // Rounds intensity · 5 and caps it at 10: intensity 1 gives 5 and intensity 2 gives 10.
    return Index(intensity * 5.f + 0.5f, 10);
}

void SkinSmooth(cv::Mat& image, int level) {
    // This overload allocates fresh working images on every call.
    SmoothWorkspace workspace;
    SkinSmooth(image, level, workspace);
}

void SkinSmooth(cv::Mat& image, int level, SmoothWorkspace& workspace) {
    if (!Bgr(image)) return;
    // Levels outside 0 to 10 are clamped.
    level = std::max(0, std::min(level, 10));
    cv::Mat& ycrcb = workspace.ycrcb;
    cv::cvtColor(image, ycrcb, cv::COLOR_BGR2YCrCb);
    const int rows = image.rows;
    const int cols = image.cols;

    // noise is the variance at which a window keeps half its own detail: 10 at level 0, 135 at
    // level 5 and 510 at level 10.
    const float noise = 5.f * static_cast<float>(level * level + 2);
    // For a 640 × 480 frame, f = 12 and the window is 25 pixels wide. When the longer side is
    // under 50, f = 0 gives a 1-pixel window of zero variance, so k = 0 and the luminance comes
    // back unchanged.
    const int f = static_cast<int>(std::max(rows, cols) * 0.02);
    const int w = 2 * f + 1;
    // The luminance padded by f on every side, reflected without repeating
    // the edge, and one row more at the bottom: the column sums advance
    // after every output row, the last one included.
    cv::Mat& padded = workspace.padded;
    padded.create(rows + 2 * f + 1, cols + 2 * f, CV_8U);
    const int columns = padded.cols;
    std::vector<int> sourceColumn(columns);
    for (int c = 0; c < columns; ++c)
        sourceColumn[c] = cv::borderInterpolate(c - f, cols, cv::BORDER_REFLECT_101);
    for (int r = 0; r < padded.rows; ++r) {
        const cv::Vec3b* source =
            ycrcb.ptr<cv::Vec3b>(cv::borderInterpolate(r - f, rows, cv::BORDER_REFLECT_101));
        unsigned char* p = padded.ptr<unsigned char>(r);
        for (int c = 0; c < columns; ++c) p[c] = source[sourceColumn[c]][0];
    }

    // Running sums of w padded rows per column. Squares get 64 bits: a
    // window of a very large frame overflows 32.
    std::vector<uint32_t> sum(columns, 0);
    std::vector<uint64_t> squares(columns, 0);
    // The column sums are seeded with padded rows 0 to w − 1, the window of output row 0.
    for (int r = 0; r < w; ++r) {
        const unsigned char* p = padded.ptr<unsigned char>(r);
        for (int c = 0; c < columns; ++c) {
            sum[c] += p[c];
            squares[c] += static_cast<uint64_t>(p[c]) * p[c];
        }
    }

    // The filtered luminance goes straight back into the YCrCb image; each
    // pixel's own value is read before it is replaced, and the sums come
    // from the padded copy.
    const float inverseArea = 1.f / static_cast<float>(w * w);
    for (int y = 0; y < rows; ++y) {
        cv::Vec3b* pixel = ycrcb.ptr<cv::Vec3b>(y);
        uint32_t s = 0;
        uint64_t s2 = 0;
        // Each output row restarts its horizontal sum from the first w columns, then slides:
        // column x + w − 1 enters and column x − 1 leaves.
        for (int c = 0; c < w; ++c) {
            s += sum[c];
            s2 += squares[c];
        }
        for (int x = 0; x < cols; ++x) {
            if (x > 0) {
                s += sum[x + w - 1] - sum[x - 1];
                s2 += squares[x + w - 1] - squares[x - 1];
            }
            const float mean = static_cast<float>(s) * inverseArea;
            // The variance is E[v²] − mean² in float. Unsigned wraparound in the sliding
            // subtraction cancels out, because every value removed was added earlier.
            const float variance = static_cast<float>(s2) * inverseArea - mean * mean;
            const float k = variance / (variance + noise);
            // This is mean + k · (pixel − mean). Flat skin with low variance is pulled towards the
            // window mean, while edges with variance well above noise keep their own pixel.
            const float value = mean - mean * k + k * static_cast<float>(pixel[x][0]);
            const int v = static_cast<int>(value);
            pixel[x][0] = static_cast<unsigned char>(std::max(0, std::min(v, 255)));
        }
        // Row y + w exists for the last y because of the extra padded row.
        const unsigned char* incoming = padded.ptr<unsigned char>(y + w);
        const unsigned char* outgoing = padded.ptr<unsigned char>(y);
        for (int c = 0; c < columns; ++c) {
            sum[c] += incoming[c];
            sum[c] -= outgoing[c];
            squares[c] += static_cast<uint64_t>(incoming[c]) * incoming[c];
            squares[c] -= static_cast<uint64_t>(outgoing[c]) * outgoing[c];
        }
    }
    cv::cvtColor(ycrcb, image, cv::COLOR_YCrCb2BGR);
}
