#pragma once
// Building blocks of the multi-face tracker: an appearance model, a position
// filter, a minimum-cost assignment, one median-flow step, the scores that
// pair faces across frames and the rectangle helpers. Each block is
// independent of the others and of any tracker state; they run on the
// caller's thread and take no lock.
//
// Rectangles are x, y, width, height in pixels; images are 8-bit BGR unless
// a block says otherwise.

#include <vector>

#include <opencv2/core.hpp>

// Appearance of one image region: a 32 x 16 hue-saturation histogram of the
// region (hue over [0, 180), saturation over [0, 256)), min-max normalised to
// 0..1. A model holds no histogram until its first non-empty patch.
class HSVAppModel {
public:
    HSVAppModel() = default;
    virtual ~HSVAppModel() = default;
    // Models are owned by their track; a copy would share the histogram's
    // pixels and blend into both.
    HSVAppModel(const HSVAppModel&) = delete;
    HSVAppModel& operator=(const HSVAppModel&) = delete;

    // Takes the patch's histogram when the model holds none yet and the patch
    // has at least one pixel; otherwise nothing happens.
    virtual void Init(const cv::Mat& patch);
    // First call (no histogram yet): Init. Afterwards a non-empty patch blends
    // in: histogram = (1 - rate) x histogram + rate x patch histogram.
    void Update(float rate, const cv::Mat& patch);

    bool Initialised() const { return initialised_; }
    const cv::Mat& Histogram() const { return histogram_; }
    // 1 - the Bhattacharyya distance of the two histograms; 0 when either
    // model holds none.
    float Similarity(const HSVAppModel& other) const;

    // The normalised 32 x 16 float histogram of a BGR patch.
    static cv::Mat PatchHistogram(const cv::Mat& patch);

private:
    bool initialised_ = false;
    cv::Mat histogram_;
};

// Measurement noise of the position filter: how far a detector's corner is
// trusted against the constant-velocity prediction.
constexpr float kPositionMeasurementNoise = 0.1f;

// A constant-velocity filter on a rectangle's top-left corner, kept by its
// owner: x, vx, y, vy followed by the 4 x 4 covariance, row by row.
struct PositionFilterState {
    float state[20] = {};
    bool initialised = false;
};

// Seeds the filter from the first measurement (velocity 0, covariance
// 5 x identity), then predicts, and corrects with the measured corner when
// update is set. out is the filtered corner (truncated) with the measured
// rectangle's size.
void FilterPosition(PositionFilterState& owner, const cv::Rect& measured, bool update,
                    cv::Rect& out);

// Minimum-cost one-to-one assignment (Hungarian method). cost and assigned
// are arrays of row pointers, rows x columns; assigned receives 1 for each
// assigned cell and 0 elsewhere, and totalCost the sum of the assigned costs.
// The smaller dimension is assigned completely.
void AssignMinCost(const float* const* cost, int rows, int columns, unsigned char** assigned,
                   float& totalCost);

// The points of one median-flow step: current holds the kept points in the
// current image, previous the same points in the previous image.
struct FlowPointStore {
    std::vector<cv::Point2f> current;
    std::vector<cv::Point2f> previous;
};

// Follows a rectangle from the previous to the current image by pyramidal
// Lucas-Kanade flow of a point grid, taking the median displacement and the
// median change of point distances as scale. True when the step is trusted:
// at least 8 points followed, the new size within 10..1000 and within a
// factor 1.2 of the old one, and the corner moved at most 0.3 of the size.
// Images of different sizes or types, or empty ones, are never trusted.
bool MedianFlowStep(FlowPointStore& points, const cv::Mat& previous, const cv::Mat& current,
                    const cv::Rect& previousRect, cv::Rect& out);

// Intersection area over union area; 0 for rectangles without area.
float IntersectionOverUnion(const cv::Rect& a, const cv::Rect& b);

// How well b continues a: the distance of their centres over the mean side of
// reference, mapped to 1 (same centre), 0.9 (one side), 0.7 (two), 0.4
// (three) and 1/d beyond.
float PositionScore(const cv::Rect& reference, const cv::Rect& a, const cv::Rect& b);

// How well the move from origin to b agrees in direction with the move from
// origin to a: 0 for opposite moves (or no move), 1 for the same direction.
float DirectionScore(const cv::Rect& origin, const cv::Rect& a, const cv::Rect& b);

// Keeps a rectangle 2 pixels inside a width x height image.
void RectClampInside(cv::Rect& rect, int width, int height);

// True when the rectangle is not wholly inside a width x height image.
bool RectNotInside(const cv::Rect& rect, int width, int height);

// Grows rect by the fraction on every side, cuts it to the image and copies
// that region out.
void ExpandCrop(const cv::Mat& image, const cv::Rect& rect, float fraction, cv::Mat& out,
                cv::Rect& outRect);

// Bilinear resize by a factor (sizes rounded to the nearest pixel).
void ResizeBy(const cv::Mat& in, cv::Mat& out, float factor);

// Every field multiplied by the factor and rounded.
void ScaleRect(const cv::Rect& in, cv::Rect& out, float factor);

// The corner moved by (dx, dy) and rounded; the size kept.
void ShiftRect(const cv::Rect& in, cv::Rect& out, float dx, float dy);
