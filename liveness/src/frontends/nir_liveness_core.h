#pragma once

// The working state behind VqNirLivDetWrapper, and the box geometry its
// scoring uses.

#include <memory>

#include "prism/nir_liveness.h"
#include "synapsev2/Synapse.h"

namespace vqNirLiveness {

class NirLivenessCore {
public:
    // Net 1 scores visible crops, nets 2 and 3 NIR crops; empty until loaded.
    std::shared_ptr<Synapse> nets[3];
    VqNirLivDetFaceInfo visible;
    VqNirLivDetFaceInfo nir;
    bool pairPushed = false;  // the last push stored a visible-and-NIR pair
    bool nirPushed = false;   // some push stored a NIR record
};

}  // namespace vqNirLiveness

namespace prism {

// True when a visible box and its NIR box show one face: both non-empty,
// NIR width / visible width within 0.75 .. 1.25, intersection over union at
// least 0.2.
bool nirBoxesMatch(const cv::Rect& visible, const cv::Rect& nir);

// The visible crop of a face box: the box doubled about its centre and
// shrunk evenly to stay inside an image of `size`; empty when nothing of it
// is left.
cv::Rect nirVisibleCrop(const cv::Size& size, const cv::Rect& box);

}  // namespace prism
