/*
 * Runs the face pipeline over three models. Load must succeed before any other call, since every
 * other method uses the detector, the feature extractor or the liveness front it fills. Detect
 * shrinks the photo to the size ScanSize picks, runs the cascade with the requested smallest face,
 * and maps boxes and five key points back to the photo's pixels. Align warps the full-resolution
 * photo by those points, Embed turns aligned faces into rows, and Cosine or Similarity compares
 * rows. Live scores only the crop of a face's box.
 */
#include "real_faces.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <opencv2/imgproc.hpp>

#include "facematch/facematch_codes.h"
#include "prism/prism_codes.h"
#include "spotter/spotter_codes.h"

namespace realfaces {

namespace {

// Capacity of the box and score buffers; count enters DoDetection at this value.
constexpr int kMaxFaces = 256;

}  // namespace

// The models load in a fixed order, and the first failure stops the load with `why` naming the
// path and the code, so later models are never tried. LoadModel takes a non-const char*, hence the
// mutable folder string.
bool Pipeline::Load(const std::string& dir, int device, std::string& why) {
    std::string folder = dir + "/" + kSpotterFolder;
    const TYPE_RET_DET_DL d = detector_.LoadModel(&folder[0], device);
    // Empty() is checked as well as the code, so a load that reports OK but holds no network still
    // fails.
    if (d != DET_DL_OK || detector_.Empty()) {
        why = "the face detector folder " + folder + " did not load: code " + std::to_string(d) +
              " (" + spotter_code_text(d) + ")";
        return false;
    }
    const std::string xml = dir + "/" + kFeatureModel;
    const FaceMatchError f = features_.init(xml, "", FACEMATCH_PATTERN_EXTRACT, 1, {});
    if (f != FACEMATCH_OK) {
        why = "the feature model " + xml + " did not load: code " + std::to_string(f) + " (" +
              facematch_code_text(f) + ")";
        return false;
    }
    const std::string container = dir + "/" + kLivenessModel;
    const StillwardErrCode l = liveness_.LoadModels(container, -1, nullptr, -1);
    if (l != SILENT_OK) {
        why = "the silent-liveness container " + container + " did not load: code " +
              std::to_string(l) + " (" + prism_code_text(l) + ")";
        return false;
    }
    return true;
}

cv::Size Pipeline::ScanSize(const cv::Size& photo, int maxSide, cv::Size* limit) {
    PARAM_DET_CAS_DL param{};
    cv::Size largest(0, 0);
    // When GetParam fails, largest stays 0 x 0 and only maxSide bounds the scan.
    if (detector_.GetParam(param) == DET_DL_OK)
        largest = cv::Size(param.max_width, param.max_height);
    if (limit) *limit = cv::Size(0, 0);
    double f = 1.0;
    const int longer = std::max(photo.width, photo.height);
    if (maxSide > 0 && longer > maxSide) f = static_cast<double>(maxSide) / longer;
    if (largest.width > 0 && largest.height > 0) {
        // The side that binds is scaled exactly onto the limit, the other
        // rounded down, in integers, so that the limit holds.
        const bool byWidth = static_cast<int64_t>(largest.width) * photo.height <=
                             static_cast<int64_t>(largest.height) * photo.width;
        // Example: a 4000 x 3000 photo against a 320 x 320 limit: 320*3000 <= 320*4000, so width
        // binds, num 320, den 4000.
        const int64_t num = byWidth ? largest.width : largest.height;
        const int64_t den = byWidth ? photo.width : photo.height;
        // The limit wins only when its ratio is below the maxSide factor f. In the example, 0.08 <
        // 0.16 (640/4000), so the scan becomes 320 x 240 and `limit` reports 320 x 320.
        if (static_cast<double>(num) / den < f) {
            if (limit) *limit = largest;
            // Integer division truncates, so the bound side is never exceeded; max(1, ...) keeps a
            // very thin photo's short side above 0.
            const auto side = [&](int s) { return std::max(1, static_cast<int>(s * num / den)); };
            return cv::Size(side(photo.width), side(photo.height));
        }
    }
    // f stays 1 when maxSide is 0 or the photo already fits, and the photo's own size comes back,
    // which makes Detect skip the resize.
    if (f >= 1.0) return photo;
    // Rounded rather than truncated: 1001 x 750 at maxSide 640 gives f 0.6394, and 750 * f is
    // 479.5, which becomes 480.
    const auto side = [&](int s) { return std::max(1, static_cast<int>(std::lround(s * f))); };
    return cv::Size(side(photo.width), side(photo.height));
}

int Pipeline::Detect(const cv::Mat& photo, std::vector<Face>& faces, int maxSide, int minFace) {
    faces.clear();
    if (photo.empty() || photo.type() != CV_8UC3) return DET_DL_ERR_BAD_INPUT;
    cv::Mat picture = photo;
    double f = 1.0;
    const cv::Size size = ScanSize(photo.size(), maxSide);
    if (size != photo.size()) {
        // Area averaging: a bilinear shrink by three would alias fine detail.
        cv::resize(photo, picture, size, 0, 0, cv::INTER_AREA);
        // A single factor taken from the widths maps both coordinates back; the height's own ratio
        // can differ slightly by rounding. At f 0.16, a box x of 100 becomes 625.
        f = static_cast<double>(size.width) / photo.cols;
    }
    PARAM_DET_CAS_DL param{};
    TYPE_RET_DET_DL r = detector_.GetParam(param);
    if (r != DET_DL_OK) return r;
    // min_size is state kept in the detector, so it stays set for later calls; it is written only
    // when it differs.
    if (param.min_size != minFace) {
        param.min_size = minFace;
        if ((r = detector_.SetParam(param)) != DET_DL_OK) return r;
    }
    std::vector<cv::Rect_<int>> boxes(kMaxFaces);
    std::vector<float> scores(kMaxFaces);
    int count = kMaxFaces;
    // count comes back as the number of slots filled and bounds the loop below.
    r = detector_.DoDetection(picture, boxes.data(), count, scores.data(), nullptr, {}, false);
    if (r != DET_DL_OK) return r;
    std::vector<std::vector<float>> points;
    // Key points are read after the detection, one vector of interleaved x,y values per found
    // face, in the order of the boxes.
    if ((r = detector_.GetKeyPoints(points)) != DET_DL_OK) return r;
    const cv::Rect whole(0, 0, photo.cols, photo.rows);
    for (int i = 0; i < count; ++i) {
        Face face;
        const cv::Rect_<int>& b = boxes[static_cast<size_t>(i)];
        const cv::Point tl(static_cast<int>(std::lround(b.x / f)),
                           static_cast<int>(std::lround(b.y / f)));
        const cv::Point br(static_cast<int>(std::lround((b.x + b.width) / f)),
                           static_cast<int>(std::lround((b.y + b.height) / f)));
        // The corners are scaled separately, then the box is clipped to the photo, so a box past
        // the edge is cut and may end up empty.
        face.box = cv::Rect(tl, br) & whole;
        face.score = scores[static_cast<size_t>(i)];
        const std::vector<float>& p = points[static_cast<size_t>(i)];
        // A face with fewer than ten coordinates fails the whole call; faces pushed before it stay
        // in `faces`.
        if (p.size() < 10) return DET_DL_ERR_NO_FEATURE;
        for (size_t k = 0; k < 5; ++k)
            face.points[k] =
                cv::Point2f(static_cast<float>(p[2 * k] / f), static_cast<float>(p[2 * k + 1] / f));
        faces.push_back(face);
    }
    return DET_DL_OK;
}

cv::Mat Pipeline::Align(const cv::Mat& photo, const Face& face) {
    if (photo.empty() || photo.type() != CV_8UC3) return cv::Mat();
    // The aligner reads the pixels as one contiguous block, so a non-continuous view is cloned
    // first.
    const cv::Mat packed = photo.isContinuous() ? photo : photo.clone();
    std::vector<std::vector<VqTensorRTKeyPointDet::face_keypoint>> points(1);
    for (const cv::Point2f& p : face.points) points[0].push_back({p.x, p.y});
    // The aligner writes straight into this buffer's data.
    cv::Mat out(kAlignedSide, kAlignedSide, CV_8UC3);
    const int h = packed.rows, w = packed.cols;
    // One image is aligned, with its height and width passed as per-image arrays.
    if (aligner_.AlignDataByKpts(packed.data, 1, &h, &w, points, out.data, kAlignedSide, 0) !=
        VqTensorRTKeyPointDet::KPD_OK)
        return cv::Mat();
    return out;
}

int Pipeline::Embed(const std::vector<cv::Mat>& aligned, cv::Mat& rows) {
    return features_.GetSymmetryFeature(aligned, rows, nullptr);
}

int Pipeline::Cosine(const cv::Mat& a, const cv::Mat& b, cv::Mat& cosines) {
    // The raw score of unit rows is 100 times their dot product.
    cv::Mat raw;
    const FaceMatchError r = features_.LevelOneComputeSimilarity(a, b, raw);
    if (r != FACEMATCH_OK) return r;
    // Example: a raw score of 87.5 becomes a cosine of 0.875.
    cosines = raw / 100.0;
    return FACEMATCH_OK;
}

int Pipeline::Similarity(const cv::Mat& a, const cv::Mat& b, cv::Mat& scores) {
    return features_.SymmetryComputeSimilarity(a, b, scores);
}

float Pipeline::Live(const cv::Mat& photo, const Face& face, int& code) {
    StillwardAttackType attack = SILENT_UNDECIDED;
    std::vector<float> scores;
    // The box is clipped again so that the crop below cannot leave the photo.
    const cv::Rect box = face.box & cv::Rect(0, 0, photo.cols, photo.rows);
    // A box wholly outside the photo never reaches the net.
    if (box.area() == 0) {
        code = SILENT_ERR_IMAGE;
        return NAN;
    }
    // The net judges the face alone: the frame handed over is the face's box.
    code = liveness_.Predict(photo(box), attack, scores, 1, cv::Rect());
    // NaN when Predict fails or yields no score; face-report prints that as "none".
    return code == SILENT_OK && !scores.empty() ? scores[0] : NAN;
}

}  // namespace realfaces
