/*
 * Drives the static build's CascadeDetector behind plain functions. Detect loads one folder and
 * detects once. LoadInTurn loads several folders into one detector and, after each load, records
 * the load code, whether the detector is empty, the detection result, the faces and the network
 * runs. HasNoModelLoad answers at compile time.
 */
#include "prism_probe.h"

#include <type_traits>
#include <utility>

#include "spotter/CascadeDetector.h"
#include "synapsev2/Synapse.h"

namespace prism_probe {

namespace {

// The specialisation below is chosen only when a call ModelLoad(nullptr, 0) on the class compiles;
// otherwise this false default stands.
template <typename T, typename = void>
struct HasModelLoad : std::false_type {};
template <typename T>
struct HasModelLoad<T, std::void_t<decltype(std::declval<T&>().ModelLoad(nullptr, 0))>> : std::true_type {};

int DetectWith(vqSpotterPrism::CascadeDetector& d, const cv::Mat& image, std::vector<cv::Rect_<int>>& faces) {
    // Sixteen slots go in as the capacity, and DoDetection rewrites count; resizing to it keeps
    // only the faces it reported.
    faces.assign(16, cv::Rect_<int>());
    int count = 16;
    const int found = d.DoDetection(image, faces.data(), count);
    faces.resize(static_cast<size_t>(count));
    return found;
}

}  // namespace

int Detect(const std::string& folder, int device, const cv::Mat& image, std::vector<cv::Rect_<int>>& faces) {
    vqSpotterPrism::CascadeDetector d;
    const int r = d.LoadModel(folder.c_str(), device);
    // A failed load returns its own code and leaves `faces` untouched.
    if (r != DET_DL_OK) return r;
    return DetectWith(d, image, faces);
}

std::vector<LoadStep> LoadInTurn(const std::vector<std::string>& folders, int device, const cv::Mat& image) {
    vqSpotterPrism::CascadeDetector d;
    std::vector<LoadStep> steps;
    for (const std::string& folder : folders) {
        LoadStep step;
        step.load = d.LoadModel(folder.c_str(), device);
        step.empty = d.Empty();
        // Runs are the counter's difference across this one detection, so loading does not count.
        const long before = synapse_seam::ForwardCount();
        step.detect = DetectWith(d, image, step.faces);
        step.runs = synapse_seam::ForwardCount() - before;
        steps.push_back(std::move(step));
    }
    return steps;
}

bool HasNoModelLoad() { return !HasModelLoad<vqSpotterPrism::CascadeDetector>::value; }

}  // namespace prism_probe
