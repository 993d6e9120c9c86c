#pragma once

// The liveness module's build of the detector, reached through plain
// functions so that the test program itself sees only libSpotter.so's
// headers.

#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace prism_probe {

// Loads `folder` into the static build's CascadeDetector and detects: the
// result code; `faces` receives the faces.
int Detect(const std::string& folder, int device, const cv::Mat& image, std::vector<cv::Rect_<int>>& faces);
// True when the static build's CascadeDetector offers no in-memory loader.
bool HasNoModelLoad();

// One load of LoadInTurn: its code, whether the detector was empty after it,
// and what detection answered then, with the faces it found and the network
// runs it took.
struct LoadStep {
    int load;
    bool empty;
    int detect;
    std::vector<cv::Rect_<int>> faces;
    long runs;
};
// Loads each folder in turn into one detector of the static build, with
// `device`, and detects on `image` after each load.
std::vector<LoadStep> LoadInTurn(const std::vector<std::string>& folders, int device, const cv::Mat& image);

}  // namespace prism_probe
