// FaceDetector over the system's cascade face detector.
#include <algorithm>
#include <string>
#include <vector>

#include "parts.h"
#include "spotter/ISpotter.h"

namespace tracer {
namespace {

class SpotterDetector final : public FaceDetector {
public:
    int LoadModel(const char* folder, int device) override {
        if (folder == nullptr) return spotter_.LoadModel(nullptr, device);
        // Copies the folder text with its terminating zero into a writable buffer and passes that
        // buffer instead of the caller's pointer.
        std::vector<char> path(folder, folder + std::char_traits<char>::length(folder) + 1);
        return spotter_.LoadModel(path.data(), device);
    }
    bool Empty() override { return spotter_.Empty(); }
    int Detect(const cv::Mat& image, int capacity, const std::vector<cv::Rect>& given, bool useGiven,
               std::vector<cv::Rect>* faces) override {
        // Room for at least one rectangle even when capacity is zero or negative.
        std::vector<cv::Rect_<int>> found(capacity > 0 ? static_cast<size_t>(capacity) : 1);
        int count = capacity;
        const int rc = spotter_.DoDetection(image, found.data(), count, nullptr, nullptr, given, useGiven);
        faces->clear();
        if (rc != 0) return rc;
        // Keeps the smaller of the reported count and capacity, never below zero, so capacity 0
        // gives no faces. On a nonzero code, faces stays empty.
        faces->assign(found.begin(), found.begin() + std::max(0, std::min(count, capacity)));
        return 0;
    }
    std::string Version() override {
        const char* text = spotter_.GetVersion();
        return text != nullptr ? text : "";
    }

private:
    ISpotter spotter_;
};

}  // namespace

std::unique_ptr<FaceDetector> MakeSpotterDetector() { return std::make_unique<SpotterDetector>(); }

}  // namespace tracer
