/*
 * Keeps an appearance model of an image patch as a 32x16 hue-saturation histogram. The model is
 * learned once from the first usable patch and then blended towards later patches, and two models
 * are compared with a Bhattacharyya-based similarity.
 */
#include <opencv2/imgproc.hpp>

#include "prism/tracker_blocks.h"

namespace {

constexpr int kHueBins = 32;
constexpr int kSaturationBins = 16;

}  // namespace

cv::Mat HSVAppModel::PatchHistogram(const cv::Mat& patch) {
    cv::Mat hsv;
    // 8-bit BGR to HSV gives hue in 0..179, hence the 0..180 range, and saturation in 0..255.
    cv::cvtColor(patch, hsv, cv::COLOR_BGR2HSV);
    const int channels[] = {0, 1};
    const int bins[] = {kHueBins, kSaturationBins};
    const float hueRange[] = {0.f, 180.f};
    const float saturationRange[] = {0.f, 256.f};
    const float* ranges[] = {hueRange, saturationRange};
    cv::Mat histogram;
    cv::calcHist(&hsv, 1, channels, cv::Mat(), histogram, 2, bins, ranges, true, false);
    // Min-max normalisation scales the largest bin to 1 and the smallest to 0.
    cv::normalize(histogram, histogram, 0, 1, cv::NORM_MINMAX);
    return histogram;
}

namespace {

// Only 8-bit BGR pixels make a hue-saturation histogram; anything else counts
// as no patch.
bool Usable(const cv::Mat& patch) {
    return !patch.empty() && patch.type() == CV_8UC3;
}

}  // namespace

void HSVAppModel::Init(const cv::Mat& patch) {
    // Only the first usable patch sets the histogram; later Init calls do nothing.
    if (initialised_ || !Usable(patch)) return;
    histogram_ = PatchHistogram(patch);
    initialised_ = true;
}

// Until a usable patch arrives, the call only tries to initialise; afterwards, with rate 0.3, the
// histogram becomes 0.7 of the old one plus 0.3 of the patch's.
void HSVAppModel::Update(float rate, const cv::Mat& patch) {
    if (!initialised_) {
        Init(patch);
        return;
    }
    if (!Usable(patch)) return;
    const cv::Mat blend = PatchHistogram(patch);
    cv::addWeighted(histogram_, 1.0 - rate, blend, rate, 0.0, histogram_);
}

float HSVAppModel::Similarity(const HSVAppModel& other) const {
    // A Bhattacharyya distance of 0 (identical histograms) gives 1; an uninitialised side gives 0.
    if (!initialised_ || !other.initialised_) return 0.f;
    return static_cast<float>(
        1.0 - cv::compareHist(histogram_, other.histogram_, cv::HISTCMP_BHATTACHARYYA));
}
