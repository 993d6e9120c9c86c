#pragma once

// The crop window entries that Crop_CAFFE_MN and ROIEltwise carry, and the
// rule that turns an entry into one offset per dimension.

#include <string>
#include <vector>

#include "op_frame.h"
#include "op_kernels.h"

namespace synapse {

struct CropParam {
    int axis = 2;              // first windowed dimension; the ones below it are taken whole
    std::vector<int> offsets;  // one for every windowed dimension, or one per windowed dimension
    std::vector<int> sizes;    // extent of each windowed dimension, from axis on
    bool axisGiven = false;    // the model stored an axis
};

// Entry k comes as the attributes "axis_<k>", "offsets_<k>", "sizes_<k>",
// for k = 0, 1, ... as long as "offsets_<k>" is there. Refuses a model with
// no entry or an entry that has no offsets; sizes stay as given (the layers
// check them against the shapes).
std::vector<CropParam> readCropParams(const cv::dnn::LayerParams& params, const std::string& layer);

// Offsets of every dimension of a D-dimensional tensor: 0 below the entry's
// axis, from there its only offset or its offset i - axis. Refuses an entry
// with several offsets but fewer than the dimensions it windows.
std::vector<int> cropOffsets(const CropParam& entry, size_t dims, const std::string& layer);

// Calls row(windowIndex, bigIndex) for every row of a window of extents
// `window` placed at `offsets` in a tensor of extents `big`: the float
// indices of the row's start in a dense window tensor and in the big one.
template <typename Row>
void forEachWindowRow(const Extents4& window, const Extents4& big, const Extents4& offsets,
                      Row row) {
    const size_t length = static_cast<size_t>(window[3]);
    for (int b = 0; b < window[0]; ++b)
        for (int c = 0; c < window[1]; ++c)
            for (int y = 0; y < window[2]; ++y) {
                const size_t inWindow =
                    ((static_cast<size_t>(b) * window[1] + c) * window[2] + y) * length;
                const size_t inBig =
                    ((static_cast<size_t>(b + offsets[0]) * big[1] + (c + offsets[1])) * big[2] +
                     (y + offsets[2])) *
                        big[3] +
                    offsets[3];
                row(inWindow, inBig);
            }
}

}  // namespace synapse
