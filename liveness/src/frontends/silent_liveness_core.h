#pragma once

// The working state behind StillwardFrontend, its container reader and the
// frame preparations of its three models.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "prism/silent_liveness.h"
#include "synapsev2/Synapse.h"

class SilentLivenessCore {
public:
    SilentLivenessCore();
    std::unique_ptr<Synapse> models[3];
    bool loaded[3] = {false, false, false};
    // Model 1's padded frame, kept from call to call (frames of one size
    // reuse it): as the models, used by one call at a time.
    cv::Mat padded;
};

namespace prism {

// One record of a silent-liveness container: its name (up to its first NUL)
// and where its data lies in the container's bytes.
struct SilentRecord {
    std::string name;
    size_t offset = 0;
    size_t size = 0;
};

// Header of a container: the name and the version. False for anything else.
bool silentHeaderValid(const unsigned char* data, size_t size);

// The records of a container whose header is valid, up to its end marker;
// false when a length or the end marker lies past the bytes given.
bool readSilentRecords(const unsigned char* data, size_t size, std::vector<SilentRecord>& records);

// Model 1's view: the frame padded to a square by repeating its edges
// (integer halves on each side, so an odd difference stays one short).
cv::Mat padToSquare(const cv::Mat& image);
void padToSquare(const cv::Mat& image, cv::Mat& out);

// Model 3's view: a square of side 2w whose top-left corner lies at
// (x + w/2 - w, y + w/2 - w) of the frame, kept inside the frame padded by w
// black pixels on every side and clipped to it (w = the face width).
cv::Mat silentFaceCrop(const cv::Mat& image, const cv::Rect& face);

}  // namespace prism
