// Landmark smoothing over frames (one constant-velocity Kalman filter per
// landmark) and head pose from the landmarks against a 3D face model: POSIT
// after a detection, an iterative PnP solve after a tracking step.

#include <cmath>
#include <cstdio>

#include <opencv2/calib3d.hpp>

#include "sdm/function.h"
#include "sdm/posit.h"

namespace sdm {
PHYSIOGNOMY_NS_BEGIN

namespace {

// Writes the text to stderr as it stands; every caller's message already ends in a newline.
void say(const char* text) {
    std::fputs(text, stderr);
}

// One row of the pose table: count is the landmark count it serves, used holds 0-based indices
// into the landmark column, and reference is the landmark subtracted from every used point before
// POSIT.
struct PoseLandmarks {
    int count;
    std::vector<int> used;  // in the order of the 3D model's points
    int reference;          // the POSIT origin
};

// The landmarks that carry the 3D model's points, per landmark count; null
// for counts without a 3D model.
const PoseLandmarks* poseLandmarks(int n) {
    // The table is built once, on the first call, and is shared by every later call; the size of
    // each used list matches the point count FaceModel returns for the same landmark count.
    static const std::vector<PoseLandmarks> table = [] {
        std::vector<PoseLandmarks> t;
        // Lists 0..count-1, so that every landmark feeds the pose.
        auto all = [](int count) {
            std::vector<int> v(static_cast<std::size_t>(count));
            for (int i = 0; i < count; ++i) {
                v[static_cast<std::size_t>(i)] = i;
            }
            return v;
        };
        t.push_back({77,
                     {52, 58, 56, 54, 34, 33, 31, 30, 37, 36, 40, 41, 43, 44, 45,
                      47, 59, 60, 61, 62, 63, 64, 65, 72, 73, 74, 75, 76, 67, 70},
                     52});
        t.push_back({68,
                     {27, 30, 31, 33, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46,
                      47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 62, 66},
                     33});
        t.push_back({31, all(31), 3});
        // The 29-landmark set picks nine landmarks, matching the nine model points FaceModel gives
        // for 29.
        t.push_back({29, {3, 23, 24, 19, 26, 27, 28, 4, 5}, 3});
        t.push_back({17, all(17), 0});
        t.push_back({9, all(9), 0});
        t.push_back({7, all(7), 0});
        return t;
    }();
    // Linear search over the seven entries; a count not in the table yields null, which callers
    // must check.
    for (const auto& entry : table) {
        if (entry.count == n) {
            return &entry;
        }
    }
    return nullptr;
}

// Points of the 3D face model, one model coordinate frame (y up, z towards
// the camera side of the face).
const cv::Point3f kModelPoint[32] = {
    {1.22f, 45.99f, 112.16f},   {1.87f, 12.13f, 134.28f},   {-15.25f, 2.19f, 111.59f}, {1.88f, -0.18f, 118.92f},
    {13.9f, 0.5f, 109.65f},     {-42.9f, 44.81f, 91.67f},   {-36.52f, 48.11f, 97.1f},  {-25.95f, 48.72f, 97.33f},
    {-19.21f, 43.77f, 94.97f},  {-26.41f, 43.68f, 96.91f},  {-34.2f, 40.84f, 97.85f},  {19.85f, 44.8f, 95.72f},
    {24.05f, 49.13f, 98.6f},    {35.91f, 48.95f, 98.19f},   {44.53f, 44.04f, 90.39f},  {39.07f, 40.64f, 96.41f},
    {28.45f, 41.27f, 99.09f},   {-24.6f, -24.3f, 102.89f},  {-14.8f, -18.58f, 114.83f}, {-6.69f, -17.02f, 119.26f},
    {2.02f, -18.99f, 118.49f},  {6.34f, -15.78f, 119.27f},  {14.21f, -18.17f, 114.46f}, {23.78f, -24.3f, 103.74f},
    {10.31f, -31.02f, 114.62f}, {5.96f, -34.f, 113.96f},    {1.87f, -33.43f, 114.71f}, {-6.4f, -33.44f, 114.43f},
    {-14.46f, -31.06f, 113.38f}, {1.83f, -22.5f, 114.89f},  {1.8f, -24.36f, 116.48f},  {1.89f, -2.09f, 118.67f},
};

}  // namespace

// Model point numbers are 1-based, hence the id - 1 below; counts 9 and 29 share one list, as do
// 31 and 68, and any other count returns an empty vector.
std::vector<cv::Point3f> FaceModel(int n) {
    std::vector<int> ids;  // 1-based model point numbers
    switch (n) {
    case 7:
        ids = {2, 6, 9, 12, 15, 18, 24};
        break;
    case 9:
    case 29:
        ids = {32, 6, 9, 12, 15, 18, 24, 21, 27};
        break;
    case 17:
        ids = {32, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 24, 21, 27};
        break;
    case 31:
    case 68:
        for (int i = 1; i <= 31; ++i) {
            ids.push_back(i);
        }
        break;
    case 77:
        for (int i = 2; i <= 31; ++i) {
            ids.push_back(i);
        }
        break;
    default:
        break;
    }
    std::vector<cv::Point3f> points;
    for (int id : ids) {
        points.push_back(kModelPoint[id - 1]);
    }
    return points;
}

// Returns the distance between the midpoint of the first two indexed landmarks and the midpoint of
// the last two, or 0 for a malformed column or index list; e.g. midpoints (10,20) and (13,24) give
// 5.
double PairDistance(const cv::Mat* landmarks, int n, cv::Mat indices) {
    if (landmarks == nullptr || n < 1 || landmarks->rows != 2 * n || landmarks->cols != 1) {
        say("Size of landmarks Mat does not match with number of landmarks.\n");
        return 0.0;
    }
    if (indices.total() != 4 || indices.type() != CV_32S) {
        return 0.0;
    }
    int idx[4];
    // Indices arrive 1-based; one outside 1..n makes the whole result 0.
    for (int k = 0; k < 4; ++k) {
        idx[k] = indices.at<std::int32_t>(k) - 1;
        if (idx[k] < 0 || idx[k] >= n) {
            return 0.0;
        }
    }
    cv::Mat values;
    landmarks->convertTo(values, CV_64F);
    auto x = [&](int i) { return values.at<double>(i); };
    auto y = [&](int i) { return values.at<double>(n + i); };
    // Midpoints are rounded to float before the distance is taken in double.
    const float ax = static_cast<float>((x(idx[0]) + x(idx[1])) / 2);
    const float ay = static_cast<float>((y(idx[0]) + y(idx[1])) / 2);
    const float bx = static_cast<float>((x(idx[2]) + x(idx[3])) / 2);
    const float by = static_cast<float>((y(idx[2]) + y(idx[3])) / 2);
    const float dx = ax - bx;
    const float dy = ay - by;
    return std::sqrt(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy);
}

bool SmoothLandmarks(const SdmParams* params, std::vector<cv::KalmanFilter>* filters, int percent, bool tracking,
                     cv::Mat* landmarks) {
    if (params == nullptr || filters == nullptr || landmarks == nullptr) {
        return false;
    }
    const int n = params->landmarkCount;
    // Needs at least one filter per landmark, indexed the same as the landmarks.
    if (filters->empty() || static_cast<int>(filters->size()) < n) {
        say("Smooth Filter is not initialized successfully.\n");
        return false;
    }
    if (landmarks->empty()) {
        say("Landmarks to be smoothed are empty.\n");
        return false;
    }
    // The reference distance: between the two landmark-pair midpoints the
    // score block names, or, for a model without one, the side of the
    // landmarks' box.
    double reference = 0.0;
    // If the column does not have exactly 2n rows, PairDistance returns 0, the threshold becomes 0
    // and no landmark is changed.
    if (params->hasScore) {
        reference = PairDistance(landmarks, n, params->scoreIndices);
    } else if (landmarks->rows == 2 * n && landmarks->cols == 1) {
        cv::Rect_<int> box;
        LandmarkBox(landmarks, n, &box);
        reference = box.width;
    } else {
        say("Size of landmarks Mat does not match with number of landmarks.\n");
    }
    // Checked after the reference so that its messages come first; the filters are only touched
    // for a double column.
    if (landmarks->rows < 2 * n || landmarks->cols != 1 || landmarks->type() != CV_64F) {
        return false;
    }
    // For example, percent 5 and reference 80 give a threshold of 4 pixels.
    const double threshold = percent * reference / 100;

    cv::Mat& column = *landmarks;
    if (!tracking) {
        // A detection restarts every filter at its landmark.
        for (int i = 0; i < n; ++i) {
            // The state is read as four floats: position x, y and then two entries zeroed here, so
            // the restart carries no motion from earlier frames.
            cv::Mat& state = (*filters)[i].statePost;
            state.at<float>(0) = static_cast<float>(column.at<double>(i));
            state.at<float>(1) = static_cast<float>(column.at<double>(n + i));
            state.at<float>(2) = 0.f;
            state.at<float>(3) = 0.f;
        }
    }
    for (int i = 0; i < n; ++i) {
        cv::KalmanFilter& filter = (*filters)[i];
        const double x = column.at<double>(i);
        const double y = column.at<double>(n + i);
        // predict must precede correct on each frame; the corrected state's first two entries are
        // the smoothed position.
        filter.predict();
        const cv::Mat measured = (cv::Mat_<float>(2, 1) << static_cast<float>(x), static_cast<float>(y));
        const cv::Mat corrected = filter.correct(measured);
        const double cx = corrected.at<float>(0);
        const double cy = corrected.at<float>(1);
        const double error = std::sqrt((x - cx) * (x - cx) + (y - cy) * (y - cy));
        // Small movements are smoothed; larger ones pass through.
        if (threshold > error) {
            column.at<double>(i) = cx;
            column.at<double>(n + i) = cy;
        }
    }
    return true;
}

// The angles come out in the order alpha, beta, gamma, in degrees; alpha uses -r22, so an identity
// matrix gives 180, 0, 0.
bool EulerAngles(const cv::Mat* rotation, std::vector<float>* angles) {
    if (rotation == nullptr || angles == nullptr || rotation->rows != 3 || rotation->cols != 3 ||
        rotation->type() != CV_32F) {
        say("Rotation Matrix must be 3*3 float.\n");
        return false;
    }
    const cv::Mat& r = *rotation;
    const float r21 = r.at<float>(2, 1);
    const float r22 = r.at<float>(2, 2);
    const float s = std::sqrt(r21 * r21 + r22 * r22);
    const float alpha = std::atan2(r21, -r22);
    const float beta = std::atan2(-r.at<float>(2, 0), s);
    const float gamma = std::atan2(r.at<float>(1, 0), r.at<float>(0, 0));
    const auto degrees = [](float v) { return v * 180.f / 3.1415927f; };
    angles->clear();
    angles->push_back(degrees(alpha));
    angles->push_back(degrees(beta));
    angles->push_back(degrees(gamma));
    return true;
}

bool PoseFromPosit(const PositObject* posit, const cv::Mat* landmarks, cv::Mat* poseMatrix,
                   std::vector<float>* angles) {
    if (posit == nullptr || landmarks == nullptr || landmarks->empty() || poseMatrix == nullptr || angles == nullptr) {
        say("pose model is not loaded correctly.\n");
        return false;
    }
    // n comes from the row count; an odd row count fails the check below.
    const int n = landmarks->rows / 2;
    const PoseLandmarks* list = poseLandmarks(n);
    if (list == nullptr || landmarks->rows != 2 * n || landmarks->cols != 1) {
        say("Unsupported type of landmarks number.\n");
        return false;
    }
    // POSIT's model must have exactly as many points as the table lists for this landmark count.
    if (static_cast<int>(list->used.size()) != posit->count()) {
        say("pose model is not loaded correctly.\n");
        return false;
    }
    cv::Mat column;
    landmarks->convertTo(column, CV_64F);
    const double xr = column.at<double>(list->reference);
    const double yr = column.at<double>(n + list->reference);
    std::vector<cv::Point2f> points;
    points.reserve(list->used.size());
    for (int j : list->used) {
        const float dx = static_cast<float>(column.at<double>(j) - xr);
        const float dy = static_cast<float>(column.at<double>(n + j) - yr);
        // Points are relative to the reference landmark and divided by 500, the same value passed
        // to Estimate below.
        points.emplace_back(dx / 500.f, dy / 500.f);
    }
    float rotation[9];
    float translation[3];
    const cv::TermCriteria criteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 100, 1.0e-4);
    if (!posit->Estimate(points, 500.f, criteria, rotation, translation)) {
        say("Pose estimation failed.\n");
        return false;
    }
    // r only wraps the stack array; the transpose and clone below make copies that outlive it.
    const cv::Mat r(3, 3, CV_32F, rotation);
    *poseMatrix = r.t();
    // The angles use the matrix as Estimate returned it, while poseMatrix holds its transpose.
    const cv::Mat asReturned = r.clone();
    if (!EulerAngles(&asReturned, angles)) {
        say("Getting Euler angles failed.\n");
        return false;
    }
    return true;
}

// Returns true on bad arguments and on a failed solve, leaving poseMatrix and angles as they were;
// the cv::Mat parameters are headers sharing the caller's data.
bool PoseFromPnP(std::vector<cv::Point3f> modelPoints, const cv::Mat* landmarks, int width, int height,
                 cv::Mat* poseMatrix, std::vector<float>* angles, cv::Mat rotationVector,
                 cv::Mat translationVector) {
    if (landmarks == nullptr || poseMatrix == nullptr || angles == nullptr || landmarks->cols != 1) {
        return true;
    }
    const int n = landmarks->rows / 2;
    cv::Mat column;
    landmarks->convertTo(column, CV_64F);
    std::vector<cv::Point2f> points;
    // For a count without a table entry, all n landmarks are used, so modelPoints must then have n
    // points, or solvePnP throws and the call returns true without a pose.
    const PoseLandmarks* list = poseLandmarks(n);
    if (list != nullptr) {
        for (int j : list->used) {
            points.emplace_back(static_cast<float>(column.at<double>(j)), static_cast<float>(column.at<double>(n + j)));
        }
    } else {
        for (int j = 0; j < n; ++j) {
            points.emplace_back(static_cast<float>(column.at<double>(j)), static_cast<float>(column.at<double>(n + j)));
        }
    }
    // A fixed focal length of 1000 with the principal point at the image centre, e.g. (320, 240)
    // for a 640x480 image; no distortion.
    const cv::Mat camera = (cv::Mat_<double>(3, 3) << 1000, 0, width * 0.5, 0, 1000, height * 0.5, 0, 0, 1);
    const cv::Mat distortion = cv::Mat::zeros(4, 1, CV_64F);
    try {
        // The vectors are the detector's own: the last solution seeds the next.
        cv::solvePnP(modelPoints, points, camera, distortion, rotationVector, translationVector, true,
                     cv::SOLVEPNP_ITERATIVE);
    } catch (const cv::Exception&) {
        // Landmarks that give no pose leave the last one in place; tracking
        // itself has succeeded.
        return true;
    }
    cv::Mat rotation;
    cv::Rodrigues(rotationVector, rotation);
    // Angles come from the transpose using atan rather than atan2, so each lies within ±90 degrees
    // and the identity gives 0, 0, 0; when a denominator is 0, atan of an infinite ratio gives
    // ±90, and 0/0 gives NaN.
    const cv::Mat q = rotation.t();
    q.convertTo(*poseMatrix, CV_32F);
    const float s = static_cast<float>(std::sqrt(q.at<double>(2, 1) * q.at<double>(2, 1) +
                                                 q.at<double>(2, 2) * q.at<double>(2, 2)));
    const double alpha = std::atan(q.at<double>(2, 1) / q.at<double>(2, 2));
    const double beta = std::atan(-(q.at<double>(2, 0) / s));
    const double gamma = std::atan(q.at<double>(1, 0) / q.at<double>(0, 0));
    // Converts radians to float degrees.
    const auto degrees = [](double v) { return static_cast<float>(v * 180 / 3.1415927410125732); };
    angles->clear();
    angles->push_back(degrees(alpha));
    angles->push_back(degrees(beta));
    angles->push_back(degrees(gamma));
    return true;
}

PHYSIOGNOMY_NS_END
}  // namespace sdm
