#pragma once

// Pieces the model front-ends share: model files read whole, packages that
// lie back to back, and one network run over one image.

#include <cstddef>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "synapsev2/Synapse.h"

namespace prism {

// The whole content of a regular file; false when it does not open or
// cannot be read.
bool readWholeFile(const std::string& path, std::vector<unsigned char>& bytes);

// Loads nets[0], nets[1], ... from packages lying back to back in `size`
// bytes, each followed by Synapse::ReleaseModel (and BatchSet(1) with
// `batchOne`). A package that does not load, or runs past the end, stops the
// load: the index of the net that failed, or -1 when all loaded.
int loadBackToBack(const std::vector<Synapse*>& nets, const unsigned char* data, size_t size, bool batchOne);

// The first output of the net's last run, when it holds at least `need`
// floats (owned by the net until its next run).
bool firstOutput(Synapse& net, size_t need, const float*& values);

// Where a run over one image stopped.
enum class RunStage { Done, Reset, Push, Forward, Output };

// Runs `net` over one 8-bit image (1 channel pushed as grey, 3 as BGR),
// rows without gaps: drops queued images, pushes, runs and fetches the
// outputs. On success `values` points at the first output, which holds at
// least `need` floats (owned by the net until its next run).
RunStage runImage(Synapse& net, const cv::Mat& image, size_t need, const float*& values);

// e^a / (e^a + e^b), without overflow.
float softmax2(float a, float b);

// The network's input width and height (n, c, h, w); false when it has none.
bool inputSize(Synapse& net, cv::Size& size);

}  // namespace prism
