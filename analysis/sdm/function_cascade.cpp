// The supervised-descent cascade: the mean shape is placed in a box, and each
// stage moves the landmarks by a linear function of descriptors taken at them
// in an image scaled so that the face is as wide as the stage was trained on.
// The score rates landmarks by a linear function of descriptors taken in the
// upright, normalised face.

#include <cmath>
#include <cstdio>

#include <opencv2/imgproc.hpp>

#include "sdm/SURF.h"
#include "sdm/function.h"

namespace sdm {
PHYSIOGNOMY_NS_BEGIN

namespace {

constexpr int kDescriptor = 128;
// Largest side and area of an image a stage or the score may ask for, and of
// all the levels of one pyramid together; only a damaged model's window sizes
// or stage count reach them (a sane stage sees a few hundred pixels).
constexpr double kMaxSide = 8192;
constexpr double kMaxArea = 4.0 * 1024 * 1024;
constexpr double kMaxPyramidArea = 16.0 * 1024 * 1024;
// Landmarks beyond this many pixels are no image coordinates.
constexpr double kMaxCoordinate = 1e7;

void say(const char* text) {
    std::fputs(text, stderr);
}

// The part of the image the routines work on, grey.
cv::Mat greyRegion(const cv::Mat& image, const cv::Rect& region) {
    const cv::Mat part = image(region);
    if (part.channels() == 1) {
        return part;
    }
    cv::Mat grey;
    cv::cvtColor(part, grey, cv::COLOR_BGR2GRAY);
    return grey;
}

// The mean shape placed in a box, and the box's scale column (its width on
// the x rows, its height on the y rows).
void placeMeanShape(const SdmParams& params, double x, double y, double w, double h, cv::Mat* column,
                    cv::Mat* scale) {
    const int n = params.landmarkCount;
    cv::Mat placed(2 * n, 1, CV_64F);
    cv::Mat s(2 * n, 1, CV_64F);
    for (int i = 0; i < n; ++i) {
        placed.at<double>(i) = params.meanShape.at<double>(i, 0) * w + x;
        placed.at<double>(n + i) = params.meanShape.at<double>(i, 1) * h + y;
        s.at<double>(i) = w;
        s.at<double>(n + i) = h;
    }
    *column = placed;
    if (scale != nullptr) {
        *scale = s;
    }
}

void shiftColumn(cv::Mat* column, double dx, double dy) {
    const int n = column->rows / 2;
    for (int i = 0; i < n; ++i) {
        column->at<double>(i) += dx;
        column->at<double>(n + i) += dy;
    }
}

// A parameter block the routines can index: a mean shape of n rows and one
// window size and step factor per stage, regressors for every stage.
bool usable(const SdmModel& model, const SdmParams& params) {
    const int n = params.landmarkCount;
    const int t = params.stageCount;
    return n > 0 && t >= 0 && params.meanShape.rows == n && params.meanShape.cols == 2 &&
           params.meanShape.type() == CV_64F && static_cast<int>(model.regressors.size()) == t &&
           (t == 0 || (params.windowSizes.total() == static_cast<std::size_t>(t) &&
                       params.stepFactors.total() == static_cast<std::size_t>(t) &&
                       params.windowSizes.type() == CV_64F && params.stepFactors.type() == CV_64F)) &&
           (!params.hasStageDims || (static_cast<int>(model.projections.size()) == t &&
                                     params.stageDims.total() == static_cast<std::size_t>(t)));
}

// A landmark column of 2n finite values within image range, as doubles.
bool finiteColumn(const cv::Mat& column, int n, cv::Mat* values) {
    if (column.rows != 2 * n || column.cols != 1) {
        say("Size of landmarks Mat does not match with number of landmarks.\n");
        return false;
    }
    column.convertTo(*values, CV_64F);
    for (int i = 0; i < 2 * n; ++i) {
        const double v = values->at<double>(i);
        if (!(std::fabs(v) <= kMaxCoordinate)) {
            say("input landmarks are out of range.\n");
            return false;
        }
    }
    return true;
}

bool sensibleSize(double w, double h) {
    return w >= 1 && h >= 1 && w <= kMaxSide && h <= kMaxSide && w * h <= kMaxArea;
}

// The feature vector of the model's type at the landmarks; false (with the
// text) for a type the cascade cannot describe.
bool extractFeature(std::int32_t featureType, const cv::Mat& image, const cv::Mat& landmarks, cv::Mat* feature) {
    switch (featureType) {
    case kFeatureSurf:
        ExtractSurfFeature(&image, &landmarks, feature);
        return true;
    case kFeatureSift:
        ExtractSiftFeature(&image, &landmarks, feature);
        return true;
    default:
        say("Unsupported feature type.\n");
        return false;
    }
}

// Stages 0..T-1 on the column L (in the coordinates of the pyramid's base).
bool runCascade(const std::vector<cv::Mat>& levels, const std::vector<double>& factors, const SdmModel& model,
                const SdmParams& params, const cv::Mat& scale, cv::Mat* landmarks) {
    const int n = params.landmarkCount;
    for (int t = 0; t < params.stageCount; ++t) {
        const cv::Mat scaled = *landmarks * factors[t];
        cv::Mat phi;
        if (!extractFeature(params.featureType, levels[t], scaled, &phi)) {
            return false;
        }
        cv::Mat features;
        phi.convertTo(features, CV_32F);
        if (params.hasStageDims) {
            const int k = params.stageDims.at<std::int32_t>(t);
            const cv::Mat& projection = model.projections[t];
            if (projection.rows < k || projection.cols != kDescriptor) {
                return false;
            }
            cv::Mat projected(n * k + 1, 1, CV_32F);
            const cv::Mat basis = projection.rowRange(0, k);
            for (int j = 0; j < n && k > 0; ++j) {
                const cv::Mat d = features.rowRange(j * kDescriptor, (j + 1) * kDescriptor);
                cv::Mat z;
                cv::Mat(basis * d).convertTo(z, CV_32F);
                z.copyTo(projected.rowRange(j * k, (j + 1) * k));
            }
            projected.at<float>(n * k) = 1.f;
            features = projected;
        }
        const cv::Mat& regressor = model.regressors[t];
        if (regressor.rows != 2 * n || regressor.cols != features.rows) {
            return false;
        }
        cv::Mat delta;
        cv::Mat(regressor * features).convertTo(delta, CV_64F);
        // The regressor answers in units of the box: scale, then subtract.
        *landmarks -= params.stepFactors.at<double>(t) * delta.mul(scale);
    }
    return true;
}

// The face of `landmarks` (finite, 2n values) turned upright: the region of
// `m` times their box around them, grey, warped by the similarity that maps
// the landmarks onto the mean shape placed in their own box.
struct UprightFace {
    int x0 = 0;
    int y0 = 0;
    cv::Rect_<int> box;     // the landmarks' box in the image
    cv::Mat anchor;         // the mean shape in that box, region coordinates
    cv::Mat align;          // region -> upright
    cv::Mat inverse;        // upright -> region
    cv::Mat warped;         // the grey region, upright
    cv::Mat aligned;        // the landmarks, upright
    cv::Rect_<int> uprightBox;
};

// False (with a text) when the landmarks do not spread enough for a turn.
// OpenCV's region check raises for a region outside the image.
bool uprightFace(const cv::Mat& image, const SdmParams& params, const cv::Mat& landmarks, int m, UprightFace* f) {
    const int n = params.landmarkCount;
    LandmarkBox(&landmarks, n, &f->box);
    const cv::Rect_<int>& b = f->box;
    f->x0 = std::max(0, b.x - ((m - 1) * b.width) / 2);
    f->y0 = std::max(0, b.y - ((m - 1) * b.height) / 2);
    const int wR = std::min(m * b.width, image.cols - f->x0 - 1);
    const int hR = std::min(m * b.height, image.rows - f->y0 - 1);

    cv::Mat inRegion = landmarks.clone();
    shiftColumn(&inRegion, -f->x0, -f->y0);
    placeMeanShape(params, b.x - f->x0, b.y - f->y0, b.width, b.height, &f->anchor, nullptr);
    if (!SimilarityAlign(&inRegion, &f->anchor, &f->align, &f->inverse)) {
        say("Alignment of landmarks failed.\n");
        return false;
    }
    ApplyAlignment(&inRegion, &f->aligned, &f->align);
    LandmarkBox(&f->aligned, n, &f->uprightBox);
    if (f->uprightBox.width <= 0 || f->uprightBox.height <= 0) {
        say("Alignment of landmarks failed.\n");
        return false;
    }
    const cv::Mat grey = greyRegion(image, cv::Rect(f->x0, f->y0, wR, hR));
    cv::warpAffine(grey, f->warped, f->align, grey.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0));
    return true;
}

}  // namespace

bool BuildPyramid(const cv::Mat& base, const SdmParams& params, double referenceWidth, std::vector<cv::Mat>* levels,
                  std::vector<double>* factors) {
    const int stages = params.stageCount;
    levels->assign(static_cast<std::size_t>(stages) + 1, cv::Mat());
    factors->assign(static_cast<std::size_t>(stages), 0.0);
    (*levels)[stages] = base;
    double total = 0;
    for (int t = stages - 1; t >= 0; --t) {
        const double f = params.windowSizes.at<double>(t) / referenceWidth;
        const double w = std::ceil(base.cols * f);
        const double h = std::ceil(base.rows * f);
        total += w * h;
        if (!(f > 0) || !sensibleSize(w, h) || !(total <= kMaxPyramidArea)) {
            say("Unsupported window size.\n");
            return false;
        }
        (*factors)[t] = f;
        cv::resize((*levels)[t + 1], (*levels)[t], cv::Size(static_cast<int>(w), static_cast<int>(h)), 0, 0,
                   cv::INTER_LINEAR);
    }
    return true;
}

void ExtractSurfFeature(const cv::Mat* image, const cv::Mat* landmarks, cv::Mat* feature) {
    cv::Mat grey = *image;
    if (grey.channels() != 1) {
        cv::cvtColor(grey, grey, cv::COLOR_BGR2GRAY);
    }
    if (grey.depth() != CV_8U) {
        grey.convertTo(grey, CV_8U);
    }
    if (!grey.isContinuous()) {
        grey = grey.clone();
    }
    cv::Mat points;
    landmarks->convertTo(points, CV_64F);
    const int n = points.rows / 2;
    *feature = cv::Mat::zeros(n * kDescriptor + 1, 1, CV_64F);
    ComputeSURFAtPoints(grey.ptr<unsigned char>(), grey.cols, grey.rows, points.ptr<double>(), n, 16, kDescriptor,
                        feature->ptr<double>());
    feature->at<double>(n * kDescriptor) = 1.0;
}

void ExtractSiftFeature(const cv::Mat* image, const cv::Mat* landmarks, cv::Mat* feature) {
    cv::Mat grey = *image;
    if (grey.channels() != 1) {
        cv::cvtColor(grey, grey, cv::COLOR_BGR2GRAY);
    }
    cv::Mat values;
    grey.convertTo(values, CV_64F);  // grey levels 0..255, continuous
    cv::Mat points;
    landmarks->convertTo(points, CV_64F);
    const int n = points.rows / 2;
    *feature = cv::Mat::zeros(n * kDescriptor + 1, 1, CV_64F);
    ComputeSIFTAtPoints(values.ptr<double>(), values.cols, values.rows, points.ptr<double>(), n,
                        feature->ptr<double>(), 32, 4, 0.0);
    feature->at<double>(n * kDescriptor) = 1.0;
}

bool DetectLandmarks(const cv::Mat* image, const SdmModel* model, const SdmParams* params, const cv::Rect_<int>* box,
                     cv::Mat* landmarks) {
    if (image == nullptr || model == nullptr || params == nullptr || box == nullptr || landmarks == nullptr ||
        !usable(*model, *params)) {
        return false;
    }
    if (box->width <= 0 || box->height <= 0) {
        say("Face box must have positive width and height.\n");
        return false;
    }
    // Twice the box, centred on it, clipped one pixel short of the right and
    // bottom borders.
    const double x0 = std::max(0.0, box->x - std::ceil(box->width / 2.0));
    const double y0 = std::max(0.0, box->y - std::ceil(box->height / 2.0));
    const double wR = std::min(2.0 * box->width, image->cols - x0 - 1);
    const double hR = std::min(2.0 * box->height, image->rows - y0 - 1);
    const cv::Mat grey = greyRegion(*image, cv::Rect(static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(wR),
                                                     static_cast<int>(hR)));

    cv::Mat scale;
    placeMeanShape(*params, box->x - x0, box->y - y0, box->width, box->height, landmarks, &scale);
    std::vector<cv::Mat> levels;
    std::vector<double> factors;
    if (!BuildPyramid(grey, *params, box->width, &levels, &factors) ||
        !runCascade(levels, factors, *model, *params, scale, landmarks)) {
        return false;
    }
    shiftColumn(landmarks, x0, y0);
    return true;
}

bool TrackLandmarks(const cv::Mat* image, const SdmModel* model, const SdmParams* params, cv::Mat* landmarks) {
    if (image == nullptr || model == nullptr || params == nullptr || landmarks == nullptr) {
        return false;
    }
    if (landmarks->empty()) {
        say("input landmarks are empty.\n");
        return false;
    }
    if (!usable(*model, *params)) {
        return false;
    }
    const int n = params->landmarkCount;
    cv::Mat previous;
    if (!finiteColumn(*landmarks, n, &previous)) {
        return false;
    }
    // The region is m times the landmarks' box.
    int m = 0;
    switch (n) {
    case 7:
    case 9:
    case 17:
    case 31:
        m = 3;
        break;
    case 68:
    case 77:
        m = 2;
        break;
    default:
        say("Unsupported number of landmarks.\n");
        return false;
    }
    // The previous landmarks fix only the region, the turn and the box; the
    // cascade starts from the mean shape, upright.
    UprightFace face;
    const bool upright = uprightFace(*image, *params, previous, m, &face);
    *landmarks = face.anchor;
    if (!upright) {
        return false;
    }
    cv::Mat shape;
    cv::Mat scale;
    const cv::Rect_<int>& b2 = face.uprightBox;
    placeMeanShape(*params, b2.x, b2.y, b2.width, b2.height, &shape, &scale);

    std::vector<cv::Mat> levels;
    std::vector<double> factors;
    if (!BuildPyramid(face.warped, *params, face.box.width, &levels, &factors) ||
        !runCascade(levels, factors, *model, *params, scale, &shape)) {
        return false;
    }
    cv::Mat back;
    ApplyAlignment(&shape, &back, &face.inverse);
    shiftColumn(&back, face.x0, face.y0);
    *landmarks = back;
    return true;
}

bool EstimateScore(const cv::Mat* image, const SdmModel* model, const SdmParams* params, const cv::Mat* landmarks,
                   double* score) {
    if (image == nullptr || model == nullptr || params == nullptr || landmarks == nullptr || score == nullptr) {
        return false;
    }
    if (!params->hasScore) {
        say("Estimation Parameters do not exist, the score is not reliable.\n");
        *score = -1.0;
        return true;
    }
    if (landmarks->empty()) {
        say("input landmarks are empty.\n");
        return false;
    }
    const int n = params->landmarkCount;
    if (!usable(*model, *params)) {
        return false;
    }
    cv::Mat column;
    if (!finiteColumn(*landmarks, n, &column)) {
        return false;
    }
    // Twice the landmarks' box, turned upright, scaled to the score window.
    UprightFace face;
    if (!uprightFace(*image, *params, column, 2, &face)) {
        return false;
    }
    const cv::Mat& warped = face.warped;
    const cv::Mat& aligned = face.aligned;
    const cv::Rect_<int>& b2 = face.uprightBox;
    const double s = static_cast<double>(params->scoreWindow) / b2.width;
    const double w = std::ceil(warped.cols * s);
    const double h = std::ceil(warped.rows * s);
    if (!sensibleSize(w, h)) {
        say("Unsupported window size.\n");
        return false;
    }
    cv::Mat normalised;
    cv::resize(warped, normalised, cv::Size(static_cast<int>(w), static_cast<int>(h)), 0, 0, cv::INTER_LINEAR);
    const cv::Mat scaled = aligned * s;

    cv::Mat phi;
    if (!extractFeature(params->featureType, normalised, scaled, &phi)) {
        return false;
    }
    const int values = n * DescriptorLength(params->featureType);
    if (model->scoreWeights.cols != values || model->scoreWeights.rows != 1 || phi.rows < values) {
        return false;
    }
    const double raw = model->scoreWeights.dot(phi.rowRange(0, values).t());
    double clamped = raw > 0 ? raw : 0.0;  // not a number gives 0 too
    if (clamped > 1) {
        clamped = 1;
    }
    *score = clamped;
    return true;
}

PHYSIOGNOMY_NS_END
}  // namespace sdm
