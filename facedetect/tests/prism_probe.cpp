#include "prism_probe.h"

#include <type_traits>

#include "spotter/CascadeDetector.h"

namespace prism_probe {

namespace {

template <typename T, typename = void>
struct HasModelLoad : std::false_type {};
template <typename T>
struct HasModelLoad<T, std::void_t<decltype(std::declval<T&>().ModelLoad(nullptr, 0))>> : std::true_type {};

}  // namespace

int Detect(const std::string& folder, int device, const cv::Mat& image, std::vector<cv::Rect_<int>>& faces) {
    vqSpotterPrism::CascadeDetector d;
    const int r = d.LoadModel(folder.c_str(), device);
    if (r != DET_DL_OK) return r;
    faces.assign(16, cv::Rect_<int>());
    int count = 16;
    const int found = d.DoDetection(image, faces.data(), count);
    faces.resize(static_cast<size_t>(count));
    return found;
}

bool HasNoModelLoad() { return !HasModelLoad<vqSpotterPrism::CascadeDetector>::value; }

}  // namespace prism_probe
