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

}  // namespace prism_probe
