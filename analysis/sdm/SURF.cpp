// SURF: box-filter Hessian key points and Haar-wavelet descriptors over an
// integral image (Bay, Ess, Tuytelaars, Van Gool). The constants and the data
// flow are the published algorithm's; the landmark cascade's regressors were
// learned on these descriptors, so they must not drift.

#include "sdm/SURF.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <mutex>

#include <opencv2/imgproc.hpp>

namespace sdm {
// Finds scale-space blob key points in an 8-bit grey image and describes each with a 64- or
// 128-float vector, both computed from box sums over one 32-bit integral image.
// BriefSURF::operator() checks its input, builds the integral image, optionally runs
// fastHessianDetector, then runs SURFInvoker over the key points to set angles and fill descriptor
// rows. fastHessianDetector runs a build pass that fills per-layer determinant maps, a find pass
// that picks and refines maxima, and a sort. Key points that cannot be described get size -1 and
// are compacted out together with their rows. ComputeSURFAtPoints wraps this for a raw grey buffer
// and a list of coordinates, writing doubles.
PHYSIOGNOMY_NS_BEGIN

namespace {

constexpr int kPatch = 20;        // descriptor samples per side (plus one for the differences)
constexpr int kOriRadius = 6;     // orientation samples lie within this radius, in units of s
// Side of the square grid that holds every orientation sample: 13 x 13 = 169. The disc of radius 6
// keeps 113 of them, so stack arrays of this size always suffice.
constexpr int kOriSampleBound = (2 * kOriRadius + 1) * (2 * kOriRadius + 1);
constexpr int kOriWindow = 60;    // degrees summed for one orientation candidate
constexpr int kOriStep = 5;       // degrees between candidates
constexpr float kOriSigma = 2.5f;
constexpr float kDescSigma = 3.3f;
constexpr int kHaarSize0 = 9;     // filter side of the first layer
constexpr int kHaarSizeStep = 6;  // filter side added per layer

// Function name reported by every assertion failure raised in this code.
const char* const kWhere = "sdm::BriefSURF::operator ()";

// Raises an OpenCV error, a cv::Exception, when the condition fails; text names the condition and
// line is the caller's line.
void check(bool ok, const char* text, int line) {
    if (!ok) {
        cv::error(cv::Error::StsAssert, text, kWhere, __FILE__, line);
    }
}

// One box of a Haar-like pattern laid over an integral image: the offsets of
// its four corners from the pattern's origin and its weight divided by its
// area, so that a pattern yields a mean-normalised response.
struct HaarBox {
    // Offsets, in ints, of the top-left, bottom-left, top-right and bottom-right corners.
    int p0, p1, p2, p3;
    float w;
};

// Scales boxes given as (x1, y1, x2, y2, weight) on an oldSize grid to a
// newSize grid over an integral image whose rows are `stride` ints apart.
void scalePattern(const int src[][5], HaarBox* dst, int count, int oldSize, int newSize, int stride) {
    // Example: the dxx box {0, 2, 3, 7, 1} on the 9 grid scaled to 15 has ratio 1.667, giving x1
    // 0, y1 3, x2 5, y2 12 and w = 1 / (5 * 9) = 1/45.
    const float ratio = static_cast<float>(newSize) / oldSize;
    for (int k = 0; k < count; ++k) {
        const int x1 = cvRound(ratio * src[k][0]);
        const int y1 = cvRound(ratio * src[k][1]);
        const int x2 = cvRound(ratio * src[k][2]);
        const int y2 = cvRound(ratio * src[k][3]);
        dst[k].p0 = y1 * stride + x1;
        dst[k].p1 = y2 * stride + x1;
        dst[k].p2 = y1 * stride + x2;
        dst[k].p3 = y2 * stride + x2;
        // The weight is divided by the scaled, rounded area, so rounding that changes a box's area
        // is compensated in its weight.
        dst[k].w = src[k][4] / (static_cast<float>(x2 - x1) * (y2 - y1));
    }
}

// Box sums are taken modulo 2^32: an integral image of a large picture wraps
// around, the sum of one box never does.
inline int boxSum(const int* origin, const HaarBox& box) {
    const auto u = [origin](int offset) { return static_cast<std::uint32_t>(origin[offset]); };
    // Rectangle sum from four integral corners: bottom-right plus top-left minus the other two.
    // Unsigned arithmetic makes the wrap defined, and the result is exact whenever the true box
    // sum fits an int.
    return static_cast<int>(u(box.p0) + u(box.p3) - u(box.p1) - u(box.p2));
}

// Weighted sum of all boxes of one pattern at one origin, such as a second-derivative or
// first-order Haar response.
inline float patternResponse(const int* origin, const HaarBox* boxes, int count) {
    float d = 0;
    for (int k = 0; k < count; ++k) {
        d += boxSum(origin, boxes[k]) * boxes[k].w;
    }
    return d;
}

// ---------------------------------------------------------------------------
// Description

class SURFInvoker : public cv::ParallelLoopBody {
public:
    // Precomputes once per run the disc of orientation offsets with separable Gaussian weights,
    // and the 20 x 20 Gaussian cell weights of the descriptor. Workers only read these.
    SURFInvoker(const cv::Mat& img, const cv::Mat& sum, std::vector<cv::KeyPoint>& keypoints, cv::Mat& descriptors,
                bool extended, bool upright)
        : img_(img), sum_(sum), keypoints_(keypoints), descriptors_(descriptors), extended_(extended),
          upright_(upright) {
        const cv::Mat gOri = cv::getGaussianKernel(2 * kOriRadius + 1, kOriSigma, CV_32F);
        for (int i = -kOriRadius; i <= kOriRadius; ++i) {
            for (int j = -kOriRadius; j <= kOriRadius; ++j) {
                if (i * i + j * j <= kOriRadius * kOriRadius) {
                    oriSamples_.emplace_back(i, j);
                    oriWeights_.push_back(gOri.at<float>(i + kOriRadius) * gOri.at<float>(j + kOriRadius));
                }
            }
        }
        if (static_cast<int>(oriSamples_.size()) > kOriSampleBound) {
            cv::error(cv::Error::StsAssert, "nOriSamples <= nOriSampleBound", kWhere, __FILE__, __LINE__);
        }
        const cv::Mat gDesc = cv::getGaussianKernel(kPatch, kDescSigma, CV_32F);
        for (int i = 0; i < kPatch; ++i) {
            for (int j = 0; j < kPatch; ++j) {
                descWeights_[i][j] = gDesc.at<float>(i) * gDesc.at<float>(j);
            }
        }
    }

    // Handles one chunk of key points. Each point either gets an angle, plus a descriptor row when
    // descriptors are wanted, or is marked for removal by size -1, which the caller compacts out
    // later.
    void operator()(const cv::Range& range) const override {
        float maxSize = 0;
        for (int k = range.start; k < range.end; ++k) {
            const float size = keypoints_[k].size;
            if (describable(size)) {
                maxSize = std::max(maxSize, size);
            }
        }
        // One scratch buffer per chunk, sized for its largest describable key point. For size 9, s
        // = 1.2, the window is int(21 * 1.2) = 25 wide and bufSide is ceil(25.2) = 26, giving 676
        // >= 625 bytes.
        const int bufSide = std::max(cvCeil((kPatch + 1) * maxSize * 1.2f / 9.0f), 1);
        cv::Mat winbuf(1, bufSide * bufSide, CV_8U);

        for (int k = range.start; k < range.end; ++k) {
            cv::KeyPoint& kp = keypoints_[k];
            if (!describable(kp.size)) {
                kp.size = -1;
                continue;
            }
            // Scale from filter size; the first layer's 9-wide filter gives s = 1.2.
            const float s = kp.size * 1.2f / 9.0f;
            // Wavelets of side 4s, kept even so the pattern is balanced.
            const int waveletSize = 2 * cvRound(2 * s);
            // A wavelet larger than the integral image leaves no valid position, so the point is
            // dropped even when upright. For s = 1.2 the wavelet is 2 * cvRound(2.4) = 4 wide.
            if (sum_.rows < waveletSize || sum_.cols < waveletSize) {
                kp.size = -1;
                continue;
            }
            // Upright key points all get 270 degrees, at which fillOriented's sampling grid
            // coincides with fillUpright's.
            float direction = 360.f - 90.f;
            if (!upright_ && !orientation(kp, s, waveletSize, &direction)) {
                kp.size = -1;
                continue;
            }
            kp.angle = direction;
            // With no descriptor output, only the angles are set; dropping of unusable points
            // still happens.
            if (descriptors_.empty()) {
                continue;
            }

            // Window side is 21 s pixels, later averaged down to 21 x 21 samples.
            const int win = static_cast<int>((kPatch + 1) * s);
            if (winbuf.cols < win * win) {
                cv::error(cv::Error::StsAssert, "winbuf->cols >= win_size * win_size", kWhere, __FILE__, __LINE__);
            }
            // Header over the shared buffer, so there is no allocation per key point; each point
            // in the chunk overwrites it.
            cv::Mat window(win, win, CV_8U, winbuf.data);
            if (upright_) {
                fillUpright(kp.pt, win, &window);
            } else {
                fillOriented(kp.pt, direction, win, &window);
            }
            // Writes row k, so rows stay aligned with key point indices for the caller's
            // compaction.
            describe(window, descriptors_.ptr<float>(k));
        }
    }

private:
    // Sizes that give a window at all; anything else is removed.
    static bool describable(float size) { return size > 0 && size < 1e6f; }

    // The dominant gradient direction around the key point, in degrees.
    bool orientation(const cv::KeyPoint& kp, float s, int waveletSize, float* direction) const {
        // On a 4 x 4 grid, dx is the right half minus the left half and dy is the top half minus
        // the bottom half. Both are scaled to the even wavelet side.
        static const int dxPattern[2][5] = {{0, 0, 2, 4, -1}, {2, 0, 4, 4, 1}};
        static const int dyPattern[2][5] = {{0, 0, 4, 2, 1}, {0, 2, 4, 4, -1}};
        HaarBox dxBoxes[2];
        HaarBox dyBoxes[2];
        scalePattern(dxPattern, dxBoxes, 2, 4, waveletSize, sum_.cols);
        scalePattern(dyPattern, dyBoxes, 2, 4, waveletSize, sum_.cols);

        float xs[kOriSampleBound];
        float ys[kOriSampleBound];
        float angles[kOriSampleBound];
        int count = 0;
        for (std::size_t i = 0; i < oriSamples_.size(); ++i) {
            // Top-left corner of the wavelet centred at the sample offset times s from the key
            // point.
            const int x = cvRound(kp.pt.x + oriSamples_[i].x * s - static_cast<float>(waveletSize - 1) / 2);
            const int y = cvRound(kp.pt.y + oriSamples_[i].y * s - static_cast<float>(waveletSize - 1) / 2);
            // Positions whose wavelet would leave the integral image are skipped, so count can
            // fall below 113, or to zero.
            if (y < 0 || y >= sum_.rows - waveletSize || x < 0 || x >= sum_.cols - waveletSize) {
                continue;
            }
            const int* origin = &sum_.at<int>(y, x);
            xs[count] = patternResponse(origin, dxBoxes, 2) * oriWeights_[i];
            ys[count] = patternResponse(origin, dyBoxes, 2) * oriWeights_[i];
            ++count;
        }
        if (count == 0) {
            return false;
        }
        // Angle in degrees, from 0 to 360, of each weighted response vector.
        cv::phase(cv::Mat(1, count, CV_32F, xs), cv::Mat(1, count, CV_32F, ys), cv::Mat(1, count, CV_32F, angles),
                  true);
        float bestX = 0;
        float bestY = 0;
        float bestLength = 0;
        // 72 candidates 5 degrees apart. Each sums the responses whose rounded angle lies within
        // 30 degrees of it, wrapping across 0 (d above 330 counts). The sum with the largest
        // squared length wins, and ties keep the earlier candidate.
        for (int candidate = 0; candidate < 360; candidate += kOriStep) {
            float sx = 0;
            float sy = 0;
            for (int j = 0; j < count; ++j) {
                const int d = std::abs(cvRound(angles[j]) - candidate);
                if (d < kOriWindow / 2 || d > 360 - kOriWindow / 2) {
                    sx += xs[j];
                    sy += ys[j];
                }
            }
            const float length = sx * sx + sy * sy;
            if (length > bestLength) {
                bestLength = length;
                bestX = sx;
                bestY = sy;
            }
        }
        *direction = cv::fastAtan2(-bestY, bestX);
        return true;
    }

    // Window element (i, j) is the image pixel at column start_x + i and row
    // start_y - j, clamped into the image.
    void fillUpright(const cv::Point2f& centre, int win, cv::Mat* window) const {
        // Offset from the centre to the window's first sample along each axis.
        const float offset = -static_cast<float>(win - 1) / 2;
        // Starts far outside the image give the same clamped pixels as these
        // bounds, which keep the index arithmetic in range.
        const int startX = std::clamp(cvRound(centre.x + offset), -win - 1, img_.cols + 1);
        const int startY = std::clamp(cvRound(centre.y - offset), -1, img_.rows + win + 1);
        for (int i = 0; i < win; ++i) {
            const int x = std::clamp(startX + i, 0, img_.cols - 1);
            unsigned char* row = window->ptr<unsigned char>(i);
            for (int j = 0; j < win; ++j) {
                const int y = std::clamp(startY - j, 0, img_.rows - 1);
                row[j] = img_.at<unsigned char>(y, x);
            }
        }
    }

    // The window turned to the direction: bilinear where all four neighbours
    // are inside the image, the nearest clamped pixel elsewhere.
    void fillOriented(const cv::Point2f& centre, float directionDeg, int win, cv::Mat* window) const {
        // sinDir holds minus the sine. A step along j moves the sample by (cos, sin) of the angle
        // and a step along i by (-sin, cos).
        const float rad = directionDeg * static_cast<float>(CV_PI / 180);
        const float sinDir = -std::sin(rad);
        const float cosDir = std::cos(rad);
        const float offset = -static_cast<float>(win - 1) / 2;
        // Start is the window's corner, half a window back along both rotated axes.
        float startX = centre.x + offset * cosDir + offset * sinDir;
        float startY = centre.y - offset * sinDir + offset * cosDir;
        const int lastCol = img_.cols - 1;
        const int lastRow = img_.rows - 1;
        for (int i = 0; i < win; ++i, startX += sinDir, startY += cosDir) {
            double px = startX;
            double py = startY;
            unsigned char* row = window->ptr<unsigned char>(i);
            for (int j = 0; j < win; ++j, px += cosDir, py -= sinDir) {
                const int ix = cvFloor(px);
                const int iy = cvFloor(py);
                // The unsigned comparison rejects negative indices too, and ix < lastCol keeps ix
                // + 1 inside the image, so all four neighbours exist.
                if (static_cast<unsigned>(ix) < static_cast<unsigned>(lastCol) &&
                    static_cast<unsigned>(iy) < static_cast<unsigned>(lastRow)) {
                    const float a = static_cast<float>(px - ix);
                    const float b = static_cast<float>(py - iy);
                    const unsigned char* p = img_.ptr<unsigned char>(iy) + ix;
                    const unsigned char* q = p + img_.step[0];
                    // Bilinear mix of the four neighbours with fractional offsets a in x and b in
                    // y.
                    row[j] = static_cast<unsigned char>(
                        cvRound(p[0] * (1.f - a) * (1.f - b) + p[1] * a * (1.f - b) + q[0] * (1.f - a) * b +
                                q[1] * a * b));
                } else {
                    // Near or beyond the border, the nearest pixel is taken, with coordinates
                    // clamped into the image.
                    const int x = std::clamp(cvRound(px), 0, lastCol);
                    const int y = std::clamp(cvRound(py), 0, lastRow);
                    row[j] = img_.at<unsigned char>(y, x);
                }
            }
        }
    }

    // Haar responses of the window averaged down to (kPatch + 1)^2 samples,
    // summed per 5 x 5 block, unit length.
    void describe(const cv::Mat& window, float* vec) const {
        // Stack array wrapped by a Mat header, so resize writes straight into it.
        unsigned char samples[kPatch + 1][kPatch + 1];
        cv::Mat patch(kPatch + 1, kPatch + 1, CV_8U, samples);
        // Area averaging reduces the win x win window to 21 x 21; a 25 x 25 window becomes 21 x 21
        // samples.
        cv::resize(window, patch, patch.size(), 0, 0, cv::INTER_AREA);

        float dxs[kPatch][kPatch];
        float dys[kPatch][kPatch];
        for (int i = 0; i < kPatch; ++i) {
            for (int j = 0; j < kPatch; ++j) {
                const float w = descWeights_[i][j];
                // 2 x 2 Haar differences of neighbouring samples. dx is the right column minus the
                // left, dy is the lower row minus the upper, and each is weighted by its cell's
                // Gaussian.
                dxs[i][j] = (samples[i][j + 1] - samples[i][j] + samples[i + 1][j + 1] - samples[i + 1][j]) * w;
                dys[i][j] = (samples[i + 1][j] - samples[i][j] + samples[i + 1][j + 1] - samples[i][j + 1]) * w;
            }
        }

        // 16 blocks of 5 x 5 cells, with four sums each (64 values) or eight when extended (128).
        const int length = extended_ ? 128 : 64;
        std::fill(vec, vec + length, 0.f);
        float* v = vec;
        for (int bi = 0; bi < 4; ++bi) {
            for (int bj = 0; bj < 4; ++bj) {
                for (int i = bi * 5; i < bi * 5 + 5; ++i) {
                    for (int j = bj * 5; j < bj * 5 + 5; ++j) {
                        const float dx = dxs[i][j];
                        const float dy = dys[i][j];
                        if (extended_) {
                            // The extended form splits the dx sums by the sign of dy and the dy
                            // sums by the sign of dx.
                            if (dy >= 0) {
                                v[0] += dx;
                                v[1] += std::fabs(dx);
                            } else {
                                v[2] += dx;
                                v[3] += std::fabs(dx);
                            }
                            if (dx >= 0) {
                                v[4] += dy;
                                v[5] += std::fabs(dy);
                            } else {
                                v[6] += dy;
                                v[7] += std::fabs(dy);
                            }
                        } else {
                            v[0] += dx;
                            v[1] += dy;
                            v[2] += std::fabs(dx);
                            v[3] += std::fabs(dy);
                        }
                    }
                }
                v += extended_ ? 8 : 4;
            }
        }
        // Summed in double. DBL_EPSILON keeps a zero vector at zero instead of dividing by zero.
        double squares = 0;
        for (int k = 0; k < length; ++k) {
            squares += vec[k] * vec[k];
        }
        const float scale = static_cast<float>(1. / (std::sqrt(squares) + DBL_EPSILON));
        for (int k = 0; k < length; ++k) {
            vec[k] *= scale;
        }
    }

    // Fields are references to the caller's data, so the invoker must not outlive the call that
    // runs it. keypoints_ and descriptors_ are written per index, so parallel chunks do not
    // overlap.
    const cv::Mat& img_;
    const cv::Mat& sum_;
    std::vector<cv::KeyPoint>& keypoints_;
    cv::Mat& descriptors_;
    bool extended_;
    bool upright_;
    // Orientation offsets and their weights, stored in the same order.
    std::vector<cv::Point> oriSamples_;
    std::vector<float> oriWeights_;
    float descWeights_[kPatch][kPatch];
};

#ifndef PHYSIOGNOMY_PRISM_BUILD
// ---------------------------------------------------------------------------
// Detection (fast Hessian). Prism's build describes given points only.

// Appends of every find task go through this one lock.
std::mutex& keypointListLock() {
    // Function-local static, created once and shared by every find task.
    static std::mutex lock;
    return lock;
}

// Fills the determinant and trace maps of one layer from the box-filter
// second derivatives of its filter size.
class SURFBuildInvoker : public cv::ParallelLoopBody {
public:
    // Holds references only. Each index l writes its own det and trace maps, so layers can be
    // built in parallel.
    SURFBuildInvoker(const cv::Mat& sum, const std::vector<int>& sizes, const std::vector<int>& steps,
                     std::vector<cv::Mat>& dets, std::vector<cv::Mat>& traces)
        : sum_(sum), sizes_(sizes), steps_(steps), dets_(dets), traces_(traces) {}

    void operator()(const cv::Range& range) const override {
        for (int l = range.start; l < range.end; ++l) {
            buildLayer(sizes_[l], steps_[l], dets_[l], traces_[l]);
        }
    }

private:
    // dxx and dyy weigh three strips 1, -2, 1 on the 9 grid; dxy has four corner boxes of
    // alternating sign.
    void buildLayer(int size, int step, cv::Mat& det, cv::Mat& trace) const {
        static const int dxx[3][5] = {{0, 2, 3, 7, 1}, {3, 2, 6, 7, -2}, {6, 2, 9, 7, 1}};
        static const int dyy[3][5] = {{2, 0, 7, 3, 1}, {2, 3, 7, 6, -2}, {2, 6, 7, 9, 1}};
        static const int dxy[4][5] = {{1, 1, 4, 4, 1}, {5, 1, 8, 4, -1}, {1, 5, 4, 8, -1}, {5, 5, 8, 8, 1}};
        // Maps of a layer whose filter is too large stay zero, which never exceeds a threshold of
        // zero or more, so the layer yields no points.
        if (size > sum_.rows - 1 || size > sum_.cols - 1) {
            return;  // the filter does not fit: the layer stays empty
        }
        HaarBox bx[3];
        HaarBox by[3];
        HaarBox bxy[4];
        scalePattern(dxx, bx, 3, kHaarSize0, size, sum_.cols);
        scalePattern(dyy, by, 3, kHaarSize0, size, sum_.cols);
        scalePattern(dxy, bxy, 4, kHaarSize0, size, sum_.cols);

        // Filter positions on the step grid. A 100 x 100 image (101 x 101 integral), size 9, step
        // 1 gives 1 + 91 = 92 rows.
        const int rows = 1 + (sum_.rows - 1 - size) / step;
        const int cols = 1 + (sum_.cols - 1 - size) / step;
        // A sample lies at its filter's centre; filters reaching outside the
        // image are not computed.
        const int margin = (size / 2) / step;
        // Size 9, step 1 gives margin 4, so the 92 rows land in map rows 4 to 95. Row i + 4 holds
        // the filter whose origin is integral row i.
        for (int i = 0; i < rows; ++i) {
            const int* origin = sum_.ptr<int>(i * step);
            float* detRow = det.ptr<float>(i + margin) + margin;
            float* traceRow = trace.ptr<float>(i + margin) + margin;
            for (int j = 0; j < cols; ++j, origin += step) {
                const float d2x = patternResponse(origin, bx, 3);
                const float d2y = patternResponse(origin, by, 3);
                const float d2xy = patternResponse(origin, bxy, 4);
                // Determinant with the mixed term weighted by 0.81, which is 0.9 squared. The
                // trace's sign later becomes the key point's class_id.
                detRow[j] = d2x * d2y - 0.81f * d2xy * d2xy;
                traceRow[j] = d2x + d2y;
            }
        }
    }

    const cv::Mat& sum_;
    const std::vector<int>& sizes_;
    const std::vector<int>& steps_;
    std::vector<cv::Mat>& dets_;
    std::vector<cv::Mat>& traces_;
};

// Solves the quadratic fit of the 3 x 3 x 3 block around a maximum; moves the
// key point by the offsets when they stay within one sample.
bool refineKeypoint(const float n9[3][9], int dx, int dy, int ds, cv::KeyPoint* kp) {
    // n9[l] is the layer below, here or above, and k = 3 * row + col, so 4 is the centre, 3 and 5
    // are left and right, and 1 and 7 are up and down. b is minus the central-difference gradient
    // in x, y and scale.
    const cv::Vec3f b(-(n9[1][5] - n9[1][3]) / 2, -(n9[1][7] - n9[1][1]) / 2, -(n9[2][4] - n9[0][4]) / 2);
    const float hxy = (n9[1][8] - n9[1][6] - n9[1][2] + n9[1][0]) / 4;
    const float hxs = (n9[2][5] - n9[2][3] - n9[0][5] + n9[0][3]) / 4;
    const float hys = (n9[2][7] - n9[2][1] - n9[0][7] + n9[0][1]) / 4;
    // Hessian from second differences. Solving h x = b gives the fitted extremum's offset in
    // samples.
    const cv::Matx33f h(n9[1][3] - 2 * n9[1][4] + n9[1][5], hxy, hxs,
                        hxy, n9[1][1] - 2 * n9[1][4] + n9[1][7], hys,
                        hxs, hys, n9[0][4] - 2 * n9[1][4] + n9[2][4]);
    const cv::Vec3f x = h.solve(b, cv::DECOMP_LU);
    // A zero offset, or any component beyond one sample, rejects the whole point, not just its
    // refinement.
    const bool ok = (x[0] != 0 || x[1] != 0 || x[2] != 0) && std::abs(x[0]) <= 1 && std::abs(x[1]) <= 1 &&
                    std::abs(x[2]) <= 1;
    if (ok) {
        // Offsets are scaled back: x and y by the step, and scale by the filter-size gap to the
        // layer below (15 - 9 = 6). The size is rounded to a whole number.
        kp->pt.x += x[0] * dx;
        kp->pt.y += x[1] * dy;
        kp->size = static_cast<float>(cvRound(kp->size + x[2] * ds));
    }
    return ok;
}

// Key points of the middle layers: local maxima of the determinant above the
// threshold, refined to sub-sample precision.
class SURFFindInvoker : public cv::ParallelLoopBody {
public:
    // All fields are references. keypoints_ is shared by all tasks and is appended to only under
    // keypointListLock.
    SURFFindInvoker(const cv::Mat& sum, const cv::Mat& maskSum, const std::vector<cv::Mat>& dets,
                    const std::vector<cv::Mat>& traces, const std::vector<int>& sizes, const std::vector<int>& steps,
                    const std::vector<int>& middle, std::vector<cv::KeyPoint>& keypoints, int nOctaveLayers,
                    float threshold)
        : sum_(sum), maskSum_(maskSum), dets_(dets), traces_(traces), sizes_(sizes), steps_(steps),
          middle_(middle), keypoints_(keypoints), nOctaveLayers_(nOctaveLayers), threshold_(threshold) {}

    // middle_ lists, octave by octave, the layers that have neighbours on both sides, so i /
    // nOctaveLayers is the octave. With 2 layers, i = 0 and 1 are octave 0, and 2 and 3 are octave
    // 1.
    void operator()(const cv::Range& range) const override {
        for (int i = range.start; i < range.end; ++i) {
            const int layer = middle_[i];
            const int octave = i / nOctaveLayers_;
            findInLayer(layer, octave);
        }
    }

private:
    void findInLayer(int layer, int octave) const {
        static const int maskPattern[1][5] = {{0, 0, kHaarSize0, kHaarSize0, 1}};
        const int size = sizes_[layer];
        const int step = steps_[layer];
        const int rows = (sum_.rows - 1) / step;
        const int cols = (sum_.cols - 1) / step;
        // Keeps the 3 x 3 neighbourhood inside the area that the larger filter of the layer above
        // filled. Size 15 with 21 above at step 1 gives 10 + 1 = 11.
        const int margin = (sizes_[layer + 1] / 2) / step + 1;
        HaarBox maskBox[1] = {};
        if (!maskSum_.empty()) {
            // The 9 x 9 mask box scaled to this filter size with weight 1 over its area, so the
            // response is the fraction of nonzero mask pixels under the filter.
            scalePattern(maskPattern, maskBox, 1, kHaarSize0, size, maskSum_.cols);
        }
        const cv::Mat& below = dets_[layer - 1];
        const cv::Mat& here = dets_[layer];
        const cv::Mat& above = dets_[layer + 1];
        for (int i = margin; i < rows - margin; ++i) {
            for (int j = margin; j < cols - margin; ++j) {
                const float value = here.at<float>(i, j);
                // Negated comparison, so a NaN determinant is skipped as well.
                if (!(value > threshold_)) {
                    continue;
                }
                // Origin of the filter in the integral image; the integer
                // divisions do not cancel.
                const int sumI = step * (i - (size / 2) / step);
                // Example: size 30, step 2 gives (30 / 2) / 2 = 7, so map column j = 20 has origin
                // 2 * 13 = 26, matching buildLayer's placement.
                const int sumJ = step * (j - (size / 2) / step);
                if (!maskSum_.empty()) {
                    const float inside = patternResponse(&maskSum_.at<int>(sumI, sumJ), maskBox, 1);
                    // Requires at least half of the filter area to lie inside the mask.
                    if (inside < 0.5f) {
                        continue;
                    }
                }
                float n9[3][9];
                const cv::Mat* maps[3] = {&below, &here, &above};
                for (int l = 0; l < 3; ++l) {
                    for (int k = 0; k < 9; ++k) {
                        n9[l][k] = maps[l]->at<float>(i - 1 + k / 3, j - 1 + k % 3);
                    }
                }
                // Strict maximum over all 26 neighbours in three layers; any tie discards the
                // point.
                bool largest = true;
                for (int l = 0; l < 3 && largest; ++l) {
                    for (int k = 0; k < 9; ++k) {
                        if ((l != 1 || k != 4) && !(value > n9[l][k])) {
                            largest = false;
                            break;
                        }
                    }
                }
                if (!largest) {
                    continue;
                }
                // Filter centre in image coordinates: origin 26 with size 30 gives 40.5.
                const float centreI = sumI + (size - 1) * 0.5f;
                const float centreJ = sumJ + (size - 1) * 0.5f;
                const float trace = traces_[layer].at<float>(i, j);
                // Angle stays -1 until description, response is the determinant, and class_id is
                // the trace's sign (-1, 0 or 1).
                cv::KeyPoint kp(centreJ, centreI, static_cast<float>(size), -1, value, octave,
                                (trace > 0) - (trace < 0));
                // Only refined points are kept. The lock serialises appends from parallel tasks,
                // so the order depends on scheduling until the sort.
                if (refineKeypoint(n9, step, step, size - sizes_[layer - 1], &kp)) {
                    std::lock_guard<std::mutex> hold(keypointListLock());
                    keypoints_.push_back(kp);
                }
            }
        }
    }

    const cv::Mat& sum_;
    const cv::Mat& maskSum_;
    const std::vector<cv::Mat>& dets_;
    const std::vector<cv::Mat>& traces_;
    const std::vector<int>& sizes_;
    const std::vector<int>& steps_;
    const std::vector<int>& middle_;
    std::vector<cv::KeyPoint>& keypoints_;
    int nOctaveLayers_;
    float threshold_;
};

// Total order for sorting: strongest response first, then larger size, higher octave, larger y and
// smaller x. This fixes the final order regardless of the parallel appends.
bool strongerKeypoint(const cv::KeyPoint& a, const cv::KeyPoint& b) {
    if (a.response != b.response) {
        return a.response > b.response;
    }
    if (a.size != b.size) {
        return a.size > b.size;
    }
    if (a.octave != b.octave) {
        return a.octave > b.octave;
    }
    if (a.pt.y != b.pt.y) {
        return a.pt.y > b.pt.y;
    }
    return a.pt.x < b.pt.x;
}

void fastHessianDetector(const cv::Mat& sum, const cv::Mat& maskSum, std::vector<cv::KeyPoint>& keypoints,
                         int nOctaves, int nOctaveLayers, float threshold) {
    // Each octave has two extra layers around its nOctaveLayers middle ones. With 2, octave 0 has
    // sizes 9, 15, 21, 27 at step 1, octave 1 has 18, 30, 42, 54 at step 2, and the middle indices
    // are 1, 2, 5, 6.
    const int layersPerOctave = nOctaveLayers + 2;
    const int total = nOctaves * layersPerOctave;
    std::vector<int> sizes(total);
    std::vector<int> steps(total);
    std::vector<cv::Mat> dets(total);
    std::vector<cv::Mat> traces(total);
    std::vector<int> middle;
    middle.reserve(static_cast<std::size_t>(nOctaves * nOctaveLayers));
    for (int o = 0; o < nOctaves; ++o) {
        const int step = 1 << o;
        for (int l = 0; l < layersPerOctave; ++l) {
            const int index = o * layersPerOctave + l;
            sizes[index] = (kHaarSize0 + kHaarSizeStep * l) << o;
            steps[index] = step;
            // Maps cover the image on the step grid and start zeroed; buildLayer fills only
            // positions whose filter fits.
            dets[index] = cv::Mat::zeros((sum.rows - 1) / step, (sum.cols - 1) / step, CV_32F);
            traces[index] = cv::Mat::zeros((sum.rows - 1) / step, (sum.cols - 1) / step, CV_32F);
            if (l >= 1 && l <= nOctaveLayers) {
                middle.push_back(index);
            }
        }
    }
    // All layers are built before any are searched, since each find reads the layers on both
    // sides.
    cv::parallel_for_(cv::Range(0, total), SURFBuildInvoker(sum, sizes, steps, dets, traces));
    cv::parallel_for_(cv::Range(0, static_cast<int>(middle.size())),
                      SURFFindInvoker(sum, maskSum, dets, traces, sizes, steps, middle, keypoints, nOctaveLayers,
                                      threshold));
    std::sort(keypoints.begin(), keypoints.end(), strongerKeypoint);
}
#endif  // PHYSIOGNOMY_PRISM_BUILD

}  // namespace

// Stores the parameters only; they are checked each time the operator runs.
BriefSURF::BriefSURF(double threshold, int octaves, int octaveLayers, bool extendedDescriptor, bool uprightOnly)
    : hessianThreshold(threshold), nOctaves(octaves), nOctaveLayers(octaveLayers), extended(extendedDescriptor),
      upright(uprightOnly) {}

// Detects key points unless the given ones are used, then describes them. keypoints is both input
// and output, and descriptors are created only when the caller asks for them.
void BriefSURF::operator()(cv::InputArray imgArg, cv::InputArray maskArg, std::vector<cv::KeyPoint>& keypoints,
                           cv::OutputArray descriptorsArg, bool useGivenKeypoints) const {
    cv::Mat img = imgArg.getMat();
    const cv::Mat mask = maskArg.getMat();
    const bool wantDescriptors = descriptorsArg.needed();

    check(!img.empty() && img.depth() == CV_8U, "!img.empty() && img.depth() == CV_8U", __LINE__);
    // Multi-channel input is converted to grey assuming BGR channel order.
    if (img.channels() > 1) {
        cv::cvtColor(img, img, cv::COLOR_BGR2GRAY);
    }
    check(mask.empty() || (mask.type() == CV_8U && mask.size() == img.size()),
          "mask.empty() || (mask.type() == CV_8U && mask.size() == img.size())", __LINE__);
    check(hessianThreshold >= 0, "hessianThreshold >= 0", __LINE__);
    check(nOctaves > 0, "nOctaves > 0", __LINE__);
    check(nOctaveLayers > 0, "nOctaveLayers > 0", __LINE__);

    cv::Mat sum;
    // Integral image one row and one column larger than img, in 32-bit ints, shared by detection
    // and description.
    cv::integral(img, sum, CV_32S);

#ifndef PHYSIOGNOMY_PRISM_BUILD
    if (!useGivenKeypoints) {
        cv::Mat maskSum;
        if (!mask.empty()) {
            cv::Mat clipped;
            // Mask clipped to 0 or 1, so its integral counts nonzero pixels.
            cv::min(mask, 1, clipped);
            cv::integral(clipped, maskSum, CV_32S);
        }
        // Detection replaces any incoming key points.
        keypoints.clear();
        fastHessianDetector(sum, maskSum, keypoints, nOctaves, nOctaveLayers, static_cast<float>(hessianThreshold));
    }
#else
    (void)useGivenKeypoints;
#endif

    const int count = static_cast<int>(keypoints.size());
    // With no key points, the descriptor output is left as the caller passed it.
    if (count == 0) {
        return;
    }
    const int length = extended ? 128 : 64;
    cv::Mat descriptors;
    bool flat = false;
    if (wantDescriptors) {
        // A float std::vector output gets one flat count * length array, viewed here as count
        // rows; any other output gets a count x length matrix.
        flat = descriptorsArg.kind() == cv::_InputArray::STD_VECTOR && descriptorsArg.type() == CV_32F;
        if (flat) {
            descriptorsArg.create(count * length, 1, CV_32F);
            descriptors = descriptorsArg.getMat().reshape(1, count);
        } else {
            descriptorsArg.create(count, length, CV_32F);
            descriptors = descriptorsArg.getMat();
        }
    }

    // Runs without descriptors too: it sets the angles.
    cv::parallel_for_(cv::Range(0, count), SURFInvoker(img, sum, keypoints, descriptors, extended, upright));

    // Compacts in place and keeps the order: each surviving key point and its descriptor row move
    // to index kept.
    int kept = 0;
    for (int i = 0; i < count; ++i) {
        if (keypoints[i].size > 0) {
            if (i > kept) {
                keypoints[kept] = keypoints[i];
                if (wantDescriptors) {
                    std::copy(descriptors.ptr<float>(i), descriptors.ptr<float>(i) + length,
                              descriptors.ptr<float>(kept));
                }
            }
            ++kept;
        }
    }
    // Only when something was dropped is the output rewritten with the first kept rows, flattened
    // again for vector outputs.
    if (kept < count) {
        keypoints.resize(kept);
        if (wantDescriptors) {
            cv::Mat rest = descriptors.rowRange(0, kept);
            if (flat) {
                rest = rest.reshape(1, kept * length);
            }
            rest.copyTo(descriptorsArg);
        }
    }
}

// Describes caller-given points in a raw 8-bit grey buffer. points holds n x values followed by n
// y values, and each becomes a key point of the given size. Returns 1 after writing rows of
// doubles to out, or 0 on invalid arguments or when no descriptor remains.
int ComputeSURFAtPoints(const unsigned char* grey, int width, int height, const double* points, int n, int size,
                        int columns, double* out) {
    if (grey == nullptr || points == nullptr || out == nullptr || width < 1 || height < 1 || n <= 0) {
        return 0;
    }
    // Wraps the caller's buffer without copying, taking rows as exactly width bytes apart.
    const cv::Mat image(height, width, CV_8UC1, const_cast<unsigned char*>(grey));
    std::vector<cv::KeyPoint> keypoints;
    keypoints.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        keypoints.emplace_back(static_cast<float>(points[i]), static_cast<float>(points[n + i]),
                               static_cast<float>(size), -1.f, 0.f, 0, -1);
    }
    // Only a preallocated shape: operator() recreates it as n x 128 when this shape differs,
    // because these settings select the extended form.
    cv::Mat descriptors(n, std::max(columns, 1), CV_32F);
    // Threshold, octaves and layers do not matter here because detection is skipped. Upright gives
    // every point 270 degrees and runs no orientation search.
    const BriefSURF surf(400, 4, 2, true, true);
    surf(image, cv::noArray(), keypoints, descriptors, true);

    cv::Mat values;
    descriptors.convertTo(values, CV_64F);
    if (values.empty()) {
        return 0;
    }
    // Copies row by row, so out receives the kept rows times 128 doubles in key point order.
    for (int r = 0; r < values.rows; ++r) {
        std::copy(values.ptr<double>(r), values.ptr<double>(r) + values.cols, out + static_cast<std::size_t>(r) * values.cols);
    }
    return 1;
}

PHYSIOGNOMY_NS_END
}  // namespace sdm
