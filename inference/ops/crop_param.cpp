/*
 * Reads the numbered crop entries from a layer's attributes and turns one entry into an offset for
 * every dimension. readCropParams is run once when a crop layer is built. cropOffsets is then
 * called with each shape being checked or copied, and it reads only the entry it is given. Both
 * report bad input through opRefuse under the layer's name.
 */
#include "crop_param.h"

namespace synapse {

namespace {

// Copies every element of a model attribute, in order, into plain ints.
std::vector<int> intList(const cv::dnn::DictValue& v) {
    std::vector<int> out(static_cast<size_t>(v.size()));
    for (int i = 0; i < v.size(); ++i) out[static_cast<size_t>(i)] = v.get<int>(i);
    return out;
}

}  // namespace

std::vector<CropParam> readCropParams(const cv::dnn::LayerParams& params,
                                      const std::string& layer) {
    std::vector<CropParam> entries;
    // Stops at the first missing "offsets_<k>", so with offsets_0 and offsets_2 only entry 0 is
    // read; axis_1 or sizes_1 with no offsets_1 is refused instead of being skipped.
    for (size_t k = 0;; ++k) {
        const std::string suffix = "_" + std::to_string(k);
        if (!params.has("offsets" + suffix)) {
            if (params.has("axis" + suffix) || params.has("sizes" + suffix))
                opRefuse(layer, "crop entry " + std::to_string(k) + " has no offsets");
            break;
        }
        CropParam e;
        e.axisGiven = params.has("axis" + suffix);
        e.axis = params.get<int>("axis" + suffix, 2);
        e.offsets = intList(params.get("offsets" + suffix));
        if (params.has("sizes" + suffix)) e.sizes = intList(params.get("sizes" + suffix));
        entries.push_back(std::move(e));
    }
    if (entries.empty()) opRefuse(layer, "has no crop entries (offsets_0, sizes_0, axis_0)");
    return entries;
}

std::vector<int> cropOffsets(const CropParam& entry, size_t dims, const std::string& layer) {
    std::vector<int> o(dims, 0);
    // A negative axis counts as 0. An axis at or past dims leaves every offset at 0.
    const size_t axis = entry.axis < 0 ? 0 : static_cast<size_t>(entry.axis);
    // One offset is shared by every windowed dimension. Several must cover them all: axis 1 of 4
    // dims with offsets {1, 2} is refused (2 < 3), while axis 2 gives {0, 0, 1, 2}; extra offsets
    // are ignored.
    if (entry.offsets.size() > 1 && axis < dims && entry.offsets.size() < dims - axis)
        opRefuse(layer, std::to_string(entry.offsets.size()) + " offsets for " +
                            std::to_string(dims - axis) + " windowed dimensions");
    for (size_t i = axis; i < dims; ++i) {
        if (entry.offsets.empty()) continue;
        o[i] = entry.offsets.size() == 1 ? entry.offsets[0] : entry.offsets[i - axis];
    }
    return o;
}

}  // namespace synapse
