/*
 * Turns a caller's frame into a retouched frame written to the caller's buffer. Process converts
 * the input to BGR and checks the output format; when face operations are asked for, it also
 * checks the prepared rectangle and landmarks, then either reuses the last face on skipped frames
 * or smooths the new face against it before calling Render. Render keeps histories shared across
 * calls (the last rendered rectangle and landmarks, and a window of no-face flags) and blocks face
 * operations unless every recent frame had a face. It then lifts, whitens and smooths in that
 * order and writes BGR24 or I420. FaceBeautyProcess is the entry point: it checks pointers and
 * turns exceptions into an error code.
 */
#include "prism/face_beauty.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "beauty_ops.h"
#include "engine/image_convert.h"

using varnoq_frontend_detect_liveness_module::EncodedImageFits;
using varnoq_frontend_detect_liveness_module::EncodedImageSize;

namespace {

// Both lift variants, cleared together whenever the face cannot be used.
constexpr int kFaceOps = BEAUTY_FACE_LIFT | BEAUTY_FACE_LIFT_BETTER;
// Rectangle pushed for a frame rendered without a face.
const cv::Rect kNoRect(-1, -1, -1, -1);
// The face rectangle of the landmark-only flow, where no rectangle is given.
const cv::Rect kPlaceholderRect(1, 1, 1, 1);
// Least overlap with the previous face for the rectangle to be smoothed.
constexpr float kLeastSmoothingOverlap = 0.1f;

bool InRange(float v, float low, float high) {
    // NaN fails both comparisons and is rejected.
    return v >= low && v <= high;
}
bool Flag(uint8_t v) {
    // Only 0 and 1 are accepted.
    return v <= 1;
}

// Overlap of the current rectangle a with the previous one b; 0 when b is a
// placeholder of a frame without a face.
float RectOverlap(const cv::Rect& a, const cv::Rect& b) {
    // kNoRect has width −1 and x −1, so a previous frame without a face never counts as
    // overlapping.
    if (b.width < 0 || a.x == -1 || b.x == -1) return 0.f;
    const float overlapX =
        static_cast<float>(std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x));
    const float overlapY =
        static_cast<float>(std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y));
    // This is intersection over union: a = (0, 0, 10, 10) and b = (5, 0, 10, 10) share 50 of a
    // union of 150, giving 0.33, and disjoint rectangles give 0.
    const float intersection = overlapX > 0.f && overlapY > 0.f ? overlapX * overlapY : 0.f;
    const float unionArea = static_cast<float>(a.width) * static_cast<float>(a.height) +
                            static_cast<float>(b.width) * static_cast<float>(b.height) -
                            intersection;
    // A union of zero or less, as between empty rectangles, gives 0 instead of a division.
    if (!(unionArea > 0.f)) return 0.f;
    return intersection / unionArea;
}

// The caller's frame as an 8-bit BGR image: FACE_BEAUTY_OK or
// FACE_BEAUTY_ERR_INPUT. Raw formats must carry all their pixels; an encoded
// frame must decode to the size the record gives, since the caller sized the
// output buffer from it.
int ConvertInput(const BeautyInput& in, cv::Mat& image) {
    if (!in.data || in.length < 0) return FACE_BEAUTY_ERR_INPUT;
    const int format = in.input_format;
    // The cast only lets cv::Mat wrap the caller's bytes; every path below reads them and builds
    // image in its own memory.
    void* data = const_cast<unsigned char*>(in.data);
    if (format == DETECTOR_IMAGE_ENCODED) {
        // Only a file whose header declares the record's size, within the
        // largest image, is decoded.
        long long width = 0, height = 0;
        if (in.length < 1 || !EncodedImageSize(in.data, static_cast<size_t>(in.length), width, height) ||
            width != in.width || height != in.height ||
            !EncodedImageFits(in.data, in.length, DETECTOR_IMAGE_MAX_PIXELS))
            return FACE_BEAUTY_ERR_INPUT;
        const cv::Mat decoded =
            cv::imdecode(cv::Mat(1, in.length, CV_8U, data), cv::IMREAD_UNCHANGED);
        // The decoded size is checked against the record again, because the output buffer is sized
        // from it; any depth other than 8 bits is refused.
        if (decoded.empty() || decoded.depth() != CV_8U ||
            decoded.size() != cv::Size(in.width, in.height)) {
            return FACE_BEAUTY_ERR_INPUT;
        }
        // Gray and BGRA files are brought to three channels, and any other channel count is
        // refused.
        switch (decoded.channels()) {
            case 1:
                cv::cvtColor(decoded, image, cv::COLOR_GRAY2BGR);
                break;
            case 3:
                image = decoded;
                break;
            case 4:
                cv::cvtColor(decoded, image, cv::COLOR_BGRA2BGR);
                break;
            default:
                return FACE_BEAUTY_ERR_INPUT;
        }
        return FACE_BEAUTY_OK;
    }

    // Formats numbered from GRAY to NV21 pass. The switch treats every one except GRAY, BGR24 and
    // BGRA32 as a 4:2:0 YUV layout.
    if (format < DETECTOR_IMAGE_GRAY || format > DETECTOR_IMAGE_NV21) return FACE_BEAUTY_ERR_INPUT;
    const int w = in.width;
    const int h = in.height;
    const long long least = DetectorImageLeastBytes(format, w, h);
    // A negative least byte count is treated as a size that DetectorImageLeastBytes rejects.
    if (w <= 0 || h <= 0 || least < 0 || in.length < least) return FACE_BEAUTY_ERR_INPUT;
    switch (format) {
        case DETECTOR_IMAGE_GRAY:
            cv::cvtColor(cv::Mat(h, w, CV_8UC1, data), image, cv::COLOR_GRAY2BGR);
            break;
        case DETECTOR_IMAGE_BGR24:
            // The clone keeps the in-place retouching from writing into the caller's input.
            image = cv::Mat(h, w, CV_8UC3, data).clone();
            break;
        case DETECTOR_IMAGE_BGRA32:
            cv::cvtColor(cv::Mat(h, w, CV_8UC4, data), image, cv::COLOR_BGRA2BGR);
            break;
        default: {
            // The chroma planes are subsampled by two both ways.
            if (w % 2 != 0 || h % 2 != 0) return FACE_BEAUTY_ERR_INPUT;
            const int code = format == DETECTOR_IMAGE_I420   ? cv::COLOR_YUV2BGR_I420
                             : format == DETECTOR_IMAGE_NV12 ? cv::COLOR_YUV2BGR_NV12
                                                             : cv::COLOR_YUV2BGR_NV21;
            // The Y plane and both chroma planes are read as one single-channel image of 1.5 h
            // rows; a 640 × 480 frame is viewed as 640 × 720.
            cv::cvtColor(cv::Mat(h * 3 / 2, w, CV_8UC1, data), image, code);
            break;
        }
    }
    return FACE_BEAUTY_OK;
}

void WriteOutput(const cv::Mat& image, int outputFormat, BeautyOutput& output) {
    cv::Mat out = image;
    int channels = 3;
    // The I420 conversion yields one single-channel image of 1.5 × rows, so channels is reported
    // as 1.
    if (outputFormat == DETECTOR_IMAGE_I420) {
        cv::cvtColor(image, out, cv::COLOR_BGR2YUV_I420);
        channels = 1;
    }
    // A single memcpy needs continuous rows.
    if (!out.isContinuous()) out = out.clone();
    // output.data must hold total · elemSize bytes: 921600 for a 640 × 480 BGR frame and 460800
    // for its I420 form.
    std::memcpy(output.data, out.data, out.total() * out.elemSize());
    output.width = out.cols;
    output.height = out.rows;
    output.channels = channels;
}

}  // namespace

// The workspace is made once and reused by Smooth, so frames of one size reuse its images.
FaceBeauty::FaceBeauty() : smooth_workspace_(std::make_unique<SmoothWorkspace>()) {}

FaceBeauty::~FaceBeauty() = default;

int FaceBeauty::SetParam(const FaceBeautyParam* p) {
    // Any field out of range rejects the whole set with 1 and keeps the previous parameters;
    // otherwise they are copied and 0 is returned.
    if (!p || !InRange(p->face_lift_intensity, 0.f, 2.f) ||
        !InRange(p->smooth_intensity, 0.f, 2.f) || !InRange(p->whiten_intensity, 0.f, 2.f) ||
        !Flag(p->use_prepared_rect) || !Flag(p->use_prepared_landmarks) ||
        (p->landmarks_num != 9 && p->landmarks_num != 68) || p->s_frame_skip_num < 1 ||
        p->s_no_face_frame_storage_len < 1 || !InRange(p->s_smooth_landmarks_ratio, 0.f, 1.f) ||
        !Flag(p->draw_rect_and_landmarks)) {
        return 1;
    }
    param_ = *p;
    return 0;
}

void FaceBeauty::FaceLift(cv::Mat& image, const std::vector<float>& landmarks, bool better,
                          float intensity) {
    // Landmarks hold every x first, then every y: 9 points give 18 floats, with x at 0 to 8 and y
    // at 9 to 17. FaceLiftWarp ignores point counts other than 9 and 68.
    const size_t half = landmarks.size() / 2;
    std::vector<cv::Point2f> points(half);
    for (size_t i = 0; i < half; ++i) points[i] = cv::Point2f(landmarks[i], landmarks[i + half]);
    FaceLiftWarp(image, points, better, intensity);
}

void FaceBeauty::Whiten(cv::Mat& image) {
    WhitenByCurves(image, curves_, param_.whiten_intensity);
}

void FaceBeauty::WhitenBetter(cv::Mat& image) {
    WhitenGraded(image, param_.whiten_intensity);
}

void FaceBeauty::Smooth(cv::Mat& image) {
    SkinSmooth(image, SmoothLevel(param_.smooth_intensity), *smooth_workspace_);
}

std::vector<float> FaceBeauty::NoLandmarks() const {
    // 2·n values of −1 mark a frame without a face; callers test whether the first value is
    // negative.
    return std::vector<float>(static_cast<size_t>(2 * param_.landmarks_num), -1.f);
}

bool FaceBeauty::Render(cv::Mat& image, const std::vector<cv::Rect>& rects,
                        const std::vector<std::vector<float>>& landmarks, int op, bool faceAllowed,
                        int outputFormat, BeautyOutput& output) {
    // The histories always describe the last rendered frame.
    const bool haveFace = !rects.empty() && !landmarks.empty();
    // Only the entry just pushed survives, so the next call sees this frame's face or the no-face
    // markers.
    rect_history_.push_back(haveFace ? rects.front() : kNoRect);
    landmark_history_.push_back(haveFace ? landmarks.front() : NoLandmarks());
    while (rect_history_.size() > 1) rect_history_.pop_front();
    while (landmark_history_.size() > 1) landmark_history_.pop_front();

    // A face missing in any of the recent frames holds the face operations
    // back: a face that comes and goes would make the lift flicker.
    const size_t storage = static_cast<size_t>(param_.s_no_face_frame_storage_len);
    while (no_face_history_.size() >= storage) no_face_history_.pop_front();
    // An empty rects vector, kNoRect and any rectangle of zero width count as missing;
    // kPlaceholderRect does not.
    const bool missing =
        rects.empty() || rects.back().width <= 0 || rects.back().x < 0 || rects.back().y < 0;
    // When only Render pushes, a storage length of 3 means one missing frame blocks the face
    // operations on that frame and on the next two.
    no_face_history_.push_back(missing ? 1 : 0);
    const bool steady =
        std::all_of(no_face_history_.begin(), no_face_history_.end(), [](int v) { return v == 0; });
    if (!steady) faceAllowed = false;

    const std::vector<float> points = landmarks.empty() ? NoLandmarks() : landmarks.front();
    // Face operations are also dropped when the landmarks are the no-face marker.
    if (!faceAllowed || points.empty() || points[0] < 0.f) op &= ~kFaceOps;

    // Each group runs at most one variant: the plain lift wins over the better one, and the curve
    // whitening over the graded one. Smoothing comes last.
    if (op & BEAUTY_FACE_LIFT)
        FaceLift(image, points, false, param_.face_lift_intensity);
    else if (op & BEAUTY_FACE_LIFT_BETTER)
        FaceLift(image, points, true, param_.face_lift_intensity);
    if (op & BEAUTY_WHITEN)
        Whiten(image);
    else if (op & BEAUTY_WHITEN_BETTER)
        WhitenBetter(image);
    if (op & BEAUTY_SKIN_SMOOTH) Smooth(image);

    // Drawing comes after the effects, so the marks are not warped or smoothed; landmarks are blue
    // dots and the rectangle is green.
    if (param_.draw_rect_and_landmarks && steady && haveFace) {
        const size_t half = points.size() / 2;
        for (size_t i = 0; i < half; ++i) {
            cv::circle(image, cv::Point(cvRound(points[i]), cvRound(points[i + half])), 2,
                       cv::Scalar(255, 0, 0), cv::FILLED);
        }
        cv::rectangle(image, rects.front(), cv::Scalar(0, 255, 0), 1, cv::LINE_8);
    }

    // An OpenCV failure while writing the output returns false instead of throwing; the histories
    // have already been updated.
    try {
        WriteOutput(image, outputFormat, output);
    } catch (const cv::Exception&) {
        return false;
    }
    return true;
}

int FaceBeauty::RenderWithoutFace(cv::Mat& image, int op, int outputFormat, BeautyOutput& output,
                                  int code) {
    // The frame is still rendered with face operations blocked and written out, so the caller gets
    // an image along with the code, and the no-face history records a missing frame.
    return Render(image, {}, {}, op, false, outputFormat, output) ? code : FACE_BEAUTY_ERR_RENDER;
}

int FaceBeauty::Process(const BeautyInput& input, BeautyOutput& output, int op) {
    // The counter advances on every call, including ones rejected below, so the frame-skipping
    // phase counts them too.
    ++frame_counter_;

    cv::Mat image;
    int code = FACE_BEAUTY_ERR_INPUT;
    try {
        code = ConvertInput(input, image);
    } catch (const cv::Exception&) {
        code = FACE_BEAUTY_ERR_INPUT;
    }
    // Conversion errors, OpenCV exceptions and an empty image all return an input error before the
    // histories change.
    if (code != FACE_BEAUTY_OK || image.total() == 0) return FACE_BEAUTY_ERR_INPUT;
    const int outputFormat = input.output_format;
    if (outputFormat != DETECTOR_IMAGE_BGR24 && outputFormat != DETECTOR_IMAGE_I420)
        return FACE_BEAUTY_ERR_REQUEST;
    // I420 halves the chroma both ways: a frame of odd size has no I420 form.
    if (outputFormat == DETECTOR_IMAGE_I420 && (image.cols % 2 != 0 || image.rows % 2 != 0))
        return FACE_BEAUTY_ERR_REQUEST;

    const auto render = [&](const std::vector<cv::Rect>& rects,
                            const std::vector<std::vector<float>>& landmarks, int ops, bool allowed,
                            int success) {
        return Render(image, rects, landmarks, ops, allowed, outputFormat, output)
                   ? success
                   : FACE_BEAUTY_ERR_RENDER;
    };

    // Without face operations the face checks are skipped; Render still records the frame as
    // missing a face.
    if (!(op & kFaceOps)) return render({}, {}, op, false, FACE_BEAUTY_OK);

    // Face operations: the caller's face must be usable.
    const int width = image.cols;
    const int height = image.rows;
    const cv::Rect prepared(input.rect_x, input.rect_y, input.rect_width, input.rect_height);
    if (param_.use_prepared_rect) {
        // The rectangle must start inside the frame and end strictly before its right and bottom
        // edges: at x = 600 in a 640-wide frame, the width must be under 40.
        const bool inside = prepared.x >= 0 && prepared.x < width && prepared.y >= 0 &&
                            prepared.y < height && prepared.width > 0 &&
                            prepared.width < width - prepared.x && prepared.height > 0 &&
                            prepared.height < height - prepared.y;
        if (!inside)
            return RenderWithoutFace(image, op, outputFormat, output, FACE_BEAUTY_ERR_RECT_OUTSIDE);
    }
    // Face operations need prepared landmarks. Without them the request is refused and no output
    // is written.
    if (!param_.use_prepared_landmarks) return FACE_BEAUTY_ERR_REQUEST;
    const size_t n = static_cast<size_t>(param_.landmarks_num);
    const std::vector<float>& given = input.landmarks;
    if (given.size() != 2 * n)
        return RenderWithoutFace(image, op, outputFormat, output, FACE_BEAUTY_ERR_LANDMARK_COUNT);
    for (size_t i = 0; i < n; ++i) {
        const float x = given[i];
        const float y = given[i + n];
        // Each point must lie within the frame, and NaN fails the test.
        if (!(x >= 0.f && x < width && y >= 0.f && y < height))
            return RenderWithoutFace(image, op, outputFormat, output,
                                     FACE_BEAUTY_ERR_LANDMARK_OUTSIDE);
    }

    // Skipped frames reuse the last face.
    if (frame_counter_ % param_.s_frame_skip_num != 0 && !rect_history_.empty() &&
        !landmark_history_.empty()) {
        // With s_frame_skip_num 3, frames 3, 6 and 9 use the new face and the rest reuse the last
        // rendered rectangle and landmarks; a stored no-face marker drops the face operations.
        // With a value of 1, frames are never reused.
        const std::vector<float> stored = landmark_history_.back();
        const int ops = !stored.empty() && stored[0] < 0.f ? op & ~kFaceOps : op;
        return render({rect_history_.back()}, {stored}, ops, true, FACE_BEAUTY_OK);
    }

    if (!param_.use_prepared_rect) {
        // Landmarks only: a frame whose landmarks say "no face" counts as
        // missing here as well, over twice the storage length since each
        // frame also passes the render's own test.
        const size_t storage = 2 * static_cast<size_t>(param_.s_no_face_frame_storage_len);
        while (no_face_history_.size() >= storage) no_face_history_.pop_front();
        // The landmarks were already checked to be at least 0, so only a first x of exactly 0
        // counts as missing.
        no_face_history_.push_back(given[0] <= 0.f ? 1 : 0);
        const bool steady = std::all_of(no_face_history_.begin(), no_face_history_.end(),
                                        [](int v) { return v == 0; });
        // Unsteady frames render with face operations blocked and report the face as missing.
        if (!steady) return render({kPlaceholderRect}, {}, op, false, FACE_BEAUTY_ERR_FACE_MISSING);
        return render({kPlaceholderRect}, {given}, op, true, FACE_BEAUTY_OK);
    }

    // Prepared rectangle: follow the last face smoothly when they overlap.
    cv::Rect current = prepared;
    float overlap = 0.f;
    // The histories hold only the last rendered frame, so previous is that frame's rectangle or
    // kNoRect.
    if (!rect_history_.empty() && current.width >= 0) {
        const cv::Rect& previous = rect_history_.back();
        overlap = RectOverlap(current, previous);
        // The rectangle moves towards the previous one by the overlap, each coordinate truncated:
        // at overlap 0.5 it lands halfway. Below 0.1 it is kept as given.
        if (overlap >= kLeastSmoothingOverlap) {
            const float keep = 1.f - overlap;
            current = cv::Rect(static_cast<int>(current.x * keep + previous.x * overlap),
                               static_cast<int>(current.y * keep + previous.y * overlap),
                               static_cast<int>(current.width * keep + previous.width * overlap),
                               static_cast<int>(current.height * keep + previous.height * overlap));
        } else {
            // The zeroed overlap also leaves the landmarks below unsmoothed.
            overlap = 0.f;
        }
    }
    std::vector<float> points = given;
    if (!landmark_history_.empty() && overlap >= kLeastSmoothingOverlap) {
        const std::vector<float>& previous = landmark_history_.back();
        // Previous landmarks from a no-face frame start with −1 and are not blended.
        if (previous.size() == points.size() && previous[0] > 0.f) {
            const float r = param_.s_smooth_landmarks_ratio;
            // Each value keeps 1 − r·overlap of itself and takes r·overlap of the previous value:
            // r = 0.5 and overlap 0.6 give 0.7 new and 0.3 old.
            for (size_t i = 0; i < points.size(); ++i)
                points[i] = (1.f - r * overlap) * points[i] + overlap * previous[i] * r;
        }
    }
    return render({current}, {points}, op, true, FACE_BEAUTY_OK);
}

int FaceBeautyProcess(FaceBeauty* beauty, const BeautyInput* input, BeautyOutput* output,
                      int beauty_op) {
    // A null output buffer is refused here; its size cannot be checked.
    if (!beauty || !input || !output || !output->data) return FACE_BEAUTY_ERR_NO_OBJECT;
    try {
        return beauty->Process(*input, *output, beauty_op);
    } catch (const std::exception&) {
        // cv::Exception derives from std::exception, so OpenCV errors and failed allocations
        // anywhere in processing end as a render error.
        return FACE_BEAUTY_ERR_RENDER;
    }
}
