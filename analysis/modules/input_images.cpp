/*
 * Shared preprocessing steps: a grey conversion that accepts three-channel images as BGR and
 * copies one-channel ones, region resizing, and the face-confidence input. That input resizes the
 * clamped face rectangle to 32 x 32 before turning it grey, so the conversion works on the small
 * image. Any other channel count is refused with kPreprocessRefused.
 */
#include "modules/input_images.h"

#include <opencv2/imgproc.hpp>

#include "modules/AnalyzeBase.h"
#include "modules/crops.h"

namespace vqPhysiognomy {
PHYSIOGNOMY_NS_BEGIN

bool GreyOf(const cv::Mat& image, cv::Mat& grey) {
    if (image.channels() == 3) {
        cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
        return true;
    }
    if (image.channels() == 1) {
        grey = image.clone();
        return true;
    }
    return false;
}

void ResizeRegion(const cv::Mat& image, const cv::Rect& region, int width, int height, int interpolation,
                  cv::Mat& input) {
    cv::resize(image(region), input, cv::Size(width, height), 0, 0, interpolation);
}

int FaceConfidenceInput(const cv::Mat& image, const cv::Rect_<int>& face, cv::Mat& input) {
    cv::Mat small;
    ResizeRegion(image, CropFaceRect(face, image.size()), 32, 32, cv::INTER_LINEAR, small);
    return GreyOf(small, input) ? 0 : kPreprocessRefused;
}

PHYSIOGNOMY_NS_END
}  // namespace vqPhysiognomy
