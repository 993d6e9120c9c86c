/*
 * Finds five facial landmarks with a Synapse network and aligns faces to a fixed five-point
 * template by a similarity transform. IVqKeyPointDetectionRT forwards to KeyPointDetImpl, which
 * holds the network and a one-image input buffer that InitModelFile sets up. Without a loaded
 * network, detection of any image returns KPD_ERR_MODEL, while alignment from given points needs
 * no network. Images arrive as one byte buffer holding n images in turn, either interleaved
 * (layout 0) or planar (layout 1). Detection runs the net once per face rectangle, and alignment
 * warps each group of five points into a size x size tile written in turn into the caller's
 * buffer.
 */
#include "prism/keypoint_aligner.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>

#include <opencv2/imgproc.hpp>

#include "frontend_util.h"
#include "keypoint_geometry.h"

namespace VqTensorRTKeyPointDet {

namespace {

constexpr int kPoints = 5;
constexpr int kInputChannels = 3, kInputHeight = 64, kInputWidth = 64;
// The output holds two offsets, then an (a, b) pair per point: 12 values for 5 points.
constexpr int kOutputValues = 2 + 2 * kPoints;
// The box keeps the rectangle's width and adds a quarter of its height above
// and below: the chin and the brows stay in view.
constexpr double kExtendLeft = 0.0, kExtendRight = 0.0, kExtendTop = 0.25, kExtendBottom = 0.25;
// Largest box canvas and aligned face taken; far beyond any face in a frame.
constexpr int64_t kMaxCanvasPixels = int64_t{1} << 24;
constexpr int kMaxAlignedSize = 4096;

// Where one image of the batch lies and how its bytes are laid out.
struct ImageView {
    const unsigned char* data;
    int height, width;
    size_t stride;  // bytes from one row to the next (layout 0)
    int layout;
};

// Strides may be absent here. Strides that are given must be positive, and for interleaved images
// they must hold a whole row: width 100 needs at least 300.
bool readable(const unsigned char* data, int n, const int* heights, const int* widths, const int* strides,
              int layout) {
    if (n > 0 && (!data || !heights || !widths)) return false;
    for (int i = 0; i < n; ++i) {
        if (heights[i] < 1 || widths[i] < 1) return false;
        if (strides && (strides[i] < 1 || (layout == 0 && strides[i] < int64_t{3} * widths[i]))) return false;
    }
    return true;
}

// Image i of the batch as one interleaved 3-channel image: interleaved rows
// are read where they lie (the caller's pixels, only read), planar ones are
// interleaved into an image of their own.
cv::Mat unpack(const ImageView& v) {
    if (v.layout == 0) return cv::Mat(v.height, v.width, CV_8UC3, const_cast<unsigned char*>(v.data), v.stride);
    // Planar images hold three planes of width x height bytes, read with rows packed at the width
    // and not at the stride. In a 4 x 2 image, channel 2 of row 1, column 2 is byte 2 * 8 + 4 + 2
    // = 22.
    cv::Mat img(v.height, v.width, CV_8UC3);
    const size_t plane = static_cast<size_t>(v.width) * static_cast<size_t>(v.height);
    for (int r = 0; r < v.height; ++r) {
        unsigned char* dst = img.ptr<unsigned char>(r);
        const unsigned char* p = v.data + static_cast<size_t>(r) * static_cast<size_t>(v.width);
        for (int x = 0; x < v.width; ++x)
            for (int c = 0; c < 3; ++c) dst[3 * x + c] = p[c * plane + static_cast<size_t>(x)];
    }
    return img;
}

// Rounds halves up to three decimals: 12.3456 gives 12.346.
double round3(double v) { return std::floor(v * 1000 + 0.5) / 1000; }

}  // namespace

class KeyPointDetImpl {
public:
    int keyPoints = kPoints;
    int batch = 1;
    std::vector<float> input;
    std::unique_ptr<Synapse> net;
    int filled = 0;  // crops placed in the current batch

    int detect(const unsigned char* data, int n, const int* heights, const int* widths, const int* strides,
               const std::vector<std::vector<face_rect>>& rects, std::vector<std::vector<face_keypoint>>& keypoints,
               int colorOrder, int layout);
    int align(const unsigned char* data, int n, const int* heights, const int* widths, const int* strides,
              const std::vector<face_keypoint>* lists, unsigned char* out, int size, int layout);

private:
    // `reverse` swaps channels 0 and 2 of what the network sees.
    int detectFace(const cv::Mat& img, const face_rect& r, bool reverse, face_keypoint* points);
};

// The face rectangle grows by a quarter of its height above and below: x 50, y 40, 100 x 120 gives
// the box from (50, 10) to (150, 190), a 100 x 180 canvas. The box is resized to 64 x 64, centred
// by subtracting 127.5 and run alone.
int KeyPointDetImpl::detectFace(const cv::Mat& img, const face_rect& r, bool reverse, face_keypoint* points) {
    const int64_t x0 = int64_t{r.x} - static_cast<int64_t>(kExtendLeft * r.width);
    const int64_t y0 = int64_t{r.y} - static_cast<int64_t>(kExtendTop * r.height);
    const int64_t x1 = int64_t{r.x} + r.width + static_cast<int64_t>(kExtendRight * r.width);
    const int64_t y1 = int64_t{r.y} + r.height + static_cast<int64_t>(kExtendBottom * r.height);
    // Box sides above INT32_MAX, or more than 2^24 pixels in all, are refused before the canvas is
    // made.
    if (x1 - x0 > INT32_MAX || y1 - y0 > INT32_MAX || (x1 - x0) * (y1 - y0) > kMaxCanvasPixels) return KPD_ERR_IMAGES;

    // The box on a black canvas; the image's last row and column stay out.
    cv::Mat canvas = cv::Mat::zeros(static_cast<int>(y1 - y0), static_cast<int>(x1 - x0), CV_8UC3);
    const int64_t vx0 = std::max<int64_t>(x0, 0), vy0 = std::max<int64_t>(y0, 0);
    const int64_t vx1 = std::min<int64_t>(x1, img.cols - 1), vy1 = std::min<int64_t>(y1, img.rows - 1);
    if (vx1 > vx0 && vy1 > vy0) {
        const cv::Rect visible(static_cast<int>(vx0), static_cast<int>(vy0), static_cast<int>(vx1 - vx0),
                               static_cast<int>(vy1 - vy0));
        img(visible).copyTo(canvas(cv::Rect(static_cast<int>(vx0 - x0), static_cast<int>(vy0 - y0), visible.width,
                                            visible.height)));
    }
    // The channels are swapped on the box alone, not on the whole image.
    if (reverse) cv::cvtColor(canvas, canvas, cv::COLOR_BGR2RGB);
    cv::Mat f;
    canvas.convertTo(f, CV_32FC3);
    cv::Mat resized;
    cv::resize(f, resized, cv::Size(kInputWidth, kInputHeight), 0, 0, cv::INTER_LINEAR);
    resized -= cv::Scalar::all(127.5);

    filled = 0;
    // The 64 x 64 x 3 interleaved floats fill the one-image buffer exactly.
    std::memcpy(input.data(), resized.ptr<float>(), input.size() * sizeof(float));
    filled = 1;
    if (net->Forward(input.data(), batch, kInputChannels, kInputHeight, kInputWidth) < 0) return KPD_ERR_NET;
    const float* o = nullptr;
    if (!prism::firstOutput(*net, kOutputValues, o)) return KPD_ERR_NET;

    const int boxW = static_cast<int>(x1 - x0), boxH = static_cast<int>(y1 - y0);
    for (int k = 0; k < kPoints; ++k) {
        const float a = o[2 + 2 * k], b = o[3 + 2 * k];
        // Each point is the box corner plus the box size times the point's fraction and the shared
        // first two outputs. With o[0] 0.1, o[1] 0.05, a 0.3 and b 0.4 on that box, x is 50 + 100
        // * 0.45 = 95 and y is 10 + 180 * 0.4 = 82.
        const float x = static_cast<float>(x0) + static_cast<float>(boxW) * (b + o[1]);
        const float y = static_cast<float>(y0) + static_cast<float>(boxH) * (a + o[0]);
        points[k].x = round3(x);
        points[k].y = round3(y);
    }
    return KPD_OK;
}

// A call with no images succeeds before the model is checked. Every rectangle is checked before
// any work, so one under a pixel rejects the whole call. Results are appended to `keypoints`, with
// one list per image holding 5 points per rectangle, and earlier entries stay.
int KeyPointDetImpl::detect(const unsigned char* data, int n, const int* heights, const int* widths,
                            const int* strides, const std::vector<std::vector<face_rect>>& rects,
                            std::vector<std::vector<face_keypoint>>& keypoints, int colorOrder, int layout) {
    if (n < 0) return KPD_ERR_IMAGES;
    if (n == 0) return KPD_OK;
    if (!net) return KPD_ERR_MODEL;
    if (layout != 0 && layout != 1) return KPD_ERR_LAYOUT;
    if (colorOrder != 1 && colorOrder != 2) return KPD_ERR_COLOUR;
    if (!strides || !readable(data, n, heights, widths, strides, layout) || rects.size() < static_cast<size_t>(n))
        return KPD_ERR_IMAGES;
    for (int i = 0; i < n; ++i)
        for (const face_rect& r : rects[i])
            if (r.width < 1 || r.height < 1) return KPD_ERR_IMAGES;

    size_t offset = 0;
    for (int i = 0; i < n; ++i) {
        const ImageView view{data + offset, heights[i], widths[i], static_cast<size_t>(strides[i]), layout};
        // Images lie back to back, each taking its height times its stride in bytes.
        offset += static_cast<size_t>(heights[i]) * static_cast<size_t>(strides[i]);
        // Images without faces still get an empty list, which keeps list i aligned with image i.
        keypoints.emplace_back(rects[i].size() * kPoints);
        if (rects[i].empty()) continue;
        const cv::Mat img = unpack(view);
        std::vector<face_keypoint>& list = keypoints.back();
        for (size_t j = 0; j < rects[i].size(); ++j) {
            const int rc = detectFace(img, rects[i][j], colorOrder == 2, &list[kPoints * j]);
            // The first failing face ends the call, and the lists appended so far stay in place.
            if (rc != KPD_OK) return rc;
        }
    }
    return KPD_OK;
}

// Each list must hold whole groups of 5 points. With no faces at all the call succeeds without
// touching `out`; otherwise `out` takes faces x size x size x 3 bytes. Tiles are written face
// after face, interleaved for layout 0 and as three planes for layout 1: size 112 takes 37632
// bytes per face, 12544 per plane.
int KeyPointDetImpl::align(const unsigned char* data, int n, const int* heights, const int* widths,
                           const int* strides, const std::vector<face_keypoint>* lists, unsigned char* out, int size,
                           int layout) {
    if (n < 0) return KPD_ERR_IMAGES;
    if (n == 0) return KPD_OK;
    if (layout != 0 && layout != 1) return KPD_ERR_LAYOUT;
    if (!readable(data, n, heights, widths, strides, layout) || !lists) return KPD_ERR_IMAGES;
    size_t faces = 0;
    for (int i = 0; i < n; ++i) {
        if (lists[i].size() % kPoints != 0) return KPD_ERR_IMAGES;
        faces += lists[i].size() / kPoints;
    }
    if (faces == 0) return KPD_OK;
    if (!out || size < 1 || size > kMaxAlignedSize) return KPD_ERR_IMAGES;

    const size_t faceBytes = static_cast<size_t>(size) * static_cast<size_t>(size) * 3;
    size_t offset = 0;
    unsigned char* dst = out;
    for (int i = 0; i < n; ++i) {
        const size_t packed = static_cast<size_t>(widths[i]) * 3;
        // Without strides the rows are taken as packed, at 3 bytes per pixel.
        const size_t stride = strides ? static_cast<size_t>(strides[i]) : packed;
        const ImageView view{data + offset, heights[i], widths[i], stride, layout};
        offset += static_cast<size_t>(heights[i]) * stride;
        if (lists[i].empty()) continue;
        const cv::Mat img = unpack(view);
        for (size_t f = 0; f < lists[i].size(); f += kPoints) {
            cv::Mat transform;
            // A face without a usable transform ends the call, and tiles already written stay in
            // `out`.
            if (!prism::estimateSimilarity(&lists[i][f], size, transform)) return KPD_ERR_TRANSFORM;
            cv::Mat face;
            cv::warpAffine(img, face, transform, cv::Size(size, size), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                           cv::Scalar::all(0));
            if (layout == 0) {
                std::memcpy(dst, face.data, faceBytes);
            } else {
                cv::Mat planes[3];
                cv::split(face, planes);
                for (int c = 0; c < 3; ++c) std::memcpy(dst + c * (faceBytes / 3), planes[c].data, faceBytes / 3);
            }
            dst += faceBytes;
        }
    }
    return KPD_OK;
}

IVqKeyPointDetectionRT::IVqKeyPointDetectionRT() {
    try {
        impl_ = std::make_unique<KeyPointDetImpl>();
    } catch (const std::exception&) {
        impl_.reset();  // every call then reports a detector without a network
    }
}

IVqKeyPointDetectionRT::~IVqKeyPointDetectionRT() = default;

// The old network and buffer are dropped first, so a failed load leaves the detector without a
// network and later detection returns KPD_ERR_MODEL. The batch is fixed at 1 and the input buffer
// is sized for one 3 x 64 x 64 image.
int IVqKeyPointDetectionRT::InitModelFile(std::string modelFile, std::string /*text*/, int /*unused*/,
                                          int threadNum, DeviceType device) {
    if (!impl_) return KPD_ERR_MODEL;
    try {
        impl_->net.reset();
        impl_->input.clear();
        auto net = std::make_unique<Synapse>(device, threadNum, std::vector<int>{});
        if (net->InitModelFile(modelFile.c_str()) != 0) return KPD_ERR_MODEL;
        std::vector<int> shape;
        net->GetInputShape(shape);
        if (net->BatchSet(1) != 0 || net->ReleaseModel() != 0) return KPD_ERR_MODEL;
        impl_->batch = 1;
        impl_->input.assign(static_cast<size_t>(impl_->batch) * kInputChannels * kInputHeight * kInputWidth, 0.0f);
        impl_->net = std::move(net);
        return KPD_OK;
    } catch (const std::exception&) {
        impl_->net.reset();
        return KPD_ERR_MODEL;
    }
}

int IVqKeyPointDetectionRT::InitModelFile(std::string modelFile, int unused, int threadNum, DeviceType device) {
    return InitModelFile(std::move(modelFile), std::string(), unused, threadNum, device);
}

const char* IVqKeyPointDetectionRT::GetVersion() {
    static const char kVersion[] = "SDK of Landmark Detection: \n3.0.2.20190822 \nTime: 20190822\nTue Nov 10 11:16:28 2020\n";
    return kVersion;
}

int IVqKeyPointDetectionRT::GetKeyPointsNum(int& n) {
    n = impl_ ? impl_->keyPoints : kPoints;
    return KPD_OK;
}

int IVqKeyPointDetectionRT::DetProcForData(const unsigned char* data, int n, const int* heights, const int* widths,
                                           const int* strides, const std::vector<std::vector<face_rect>>& rects,
                                           std::vector<std::vector<face_keypoint>>& keypoints, int colorOrder,
                                           int layout) {
    if (!impl_) return KPD_ERR_MODEL;
    try {
        return impl_->detect(data, n, heights, widths, strides, rects, keypoints, colorOrder, layout);
    } catch (const std::exception&) {
        // Exceptions from detection are reported as KPD_ERR_NET.
        return KPD_ERR_NET;
    }
}

int IVqKeyPointDetectionRT::DetAndAlignProcForData(const unsigned char* data, int n, const int* heights,
                                                   const int* widths, const int* strides,
                                                   const std::vector<std::vector<face_rect>>& rects,
                                                   std::vector<std::vector<face_keypoint>>& keypoints,
                                                   int colorOrder, int layout, unsigned char* out, int size) {
    if (!impl_) return KPD_ERR_MODEL;
    try {
        // The size before detection marks where this call's lists start, so lists the caller
        // already held are not aligned.
        const size_t first = keypoints.size();
        const int rc = impl_->detect(data, n, heights, widths, strides, rects, keypoints, colorOrder, layout);
        if (rc != KPD_OK || n == 0) return rc;
        // The lists just appended, one per image; the detection read the
        // rows with their strides, and so does the alignment.
        return impl_->align(data, n, heights, widths, strides, keypoints.data() + first, out, size, layout);
    } catch (const std::exception&) {
        return KPD_ERR_NET;
    }
}

int IVqKeyPointDetectionRT::AlignDataByKpts(const unsigned char* data, int n, const int* heights, const int* widths,
                                            const std::vector<std::vector<face_keypoint>>& keypoints,
                                            unsigned char* out, int size, int layout) {
    if (!impl_) return KPD_ERR_MODEL;
    try {
        if (n > 0 && keypoints.size() < static_cast<size_t>(n)) return KPD_ERR_IMAGES;
        // No strides are passed, so every image's rows are taken as packed; the first n lists of
        // `keypoints` are used.
        return impl_->align(data, n, heights, widths, nullptr, keypoints.data(), out, size, layout);
    } catch (const std::exception&) {
        return KPD_ERR_NET;
    }
}

}  // namespace VqTensorRTKeyPointDet

namespace prism {

// Template points in a 112 x 112 frame, scaled by size / 112 for other tile sizes.
const cv::Point2d kAlignTemplate[5] = {
    {38.2946, 51.6963}, {73.5318, 51.5014}, {56.0252, 71.7366}, {41.5493, 92.3655}, {70.7299, 92.2041}};

// Fits the rotation, uniform scale and translation that map the five points onto the scaled
// template in least squares. It centres both sets, builds their 2 x 2 cross-covariance and the
// points' variance, then takes an SVD of the covariance. For size 224 the factor is 2, and the
// first template point becomes (76.5892, 103.3926).
bool estimateSimilarity(const VqTensorRTKeyPointDet::face_keypoint points[5], int size, cv::Mat& transform) {
    constexpr int n = 5;
    const double k = size / 112.0;
    cv::Point2d srcMean(0, 0), dstMean(0, 0);
    for (int i = 0; i < n; ++i) {
        if (!std::isfinite(points[i].x) || !std::isfinite(points[i].y)) return false;
        srcMean += cv::Point2d(points[i].x, points[i].y);
        dstMean += kAlignTemplate[i] * k;
    }
    srcMean *= 1.0 / n;
    dstMean *= 1.0 / n;

    cv::Matx22d a = cv::Matx22d::zeros();
    double variance = 0;
    for (int i = 0; i < n; ++i) {
        const cv::Point2d s = cv::Point2d(points[i].x, points[i].y) - srcMean;
        const cv::Point2d d = kAlignTemplate[i] * k - dstMean;
        a += cv::Matx22d(d.x * s.x, d.x * s.y, d.y * s.x, d.y * s.y);
        variance += s.x * s.x + s.y * s.y;
    }
    a *= 1.0 / n;
    variance /= n;

    cv::Vec2d d(1, 1);
    // A negative determinant flips the sign applied to the smaller singular value, so the fit is a
    // rotation rather than a reflection.
    if (cv::determinant(a) < 0) d[1] = -1;
    cv::Mat sv, u, vt;
    cv::SVD::compute(cv::Mat(a), sv, u, vt);
    const cv::Matx22d U(u), Vt(vt);
    const cv::Vec2d S(sv.at<double>(0), sv.at<double>(1));
    const int rank = (S[0] > 0) + (S[1] > 0);
    // No spread in the covariance or in the points gives no transform.
    if (rank == 0 || !(variance > 0)) return false;

    cv::Matx22d r;
    if (rank == 1) {
        // With one nonzero singular value, the sign is chosen from the determinants of U and Vt
        // instead.
        r = cv::determinant(U) * cv::determinant(Vt) > 0 ? U * Vt : U * cv::Matx22d(1, 0, 0, -1) * Vt;
    } else {
        r = U * cv::Matx22d(d[0], 0, 0, d[1]) * Vt;
    }
    // The scale is the sign-weighted sum of the singular values over the points' variance; the
    // translation then sends the points' mean onto the template's mean.
    const double c = (S[0] * d[0] + S[1] * d[1]) / variance;
    const cv::Vec2d t = cv::Vec2d(dstMean.x, dstMean.y) - c * (r * cv::Vec2d(srcMean.x, srcMean.y));
    transform = (cv::Mat_<double>(2, 3) << c * r(0, 0), c * r(0, 1), t[0], c * r(1, 0), c * r(1, 1), t[1]);
    for (int i = 0; i < 6; ++i)
        if (!std::isfinite(transform.at<double>(i))) return false;
    return true;
}

}  // namespace prism
