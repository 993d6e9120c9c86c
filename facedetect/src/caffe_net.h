#pragma once

// CaffeNet: one stage network. It turns a batch of image patches into the
// network's float input ((value - 127.5) / 128, channels side by side), runs
// it and hands out the outputs in output order. One object per thread.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "spotter/spotter_export.h"
#include "spotter/spotter_types.h"

class Synapse;

namespace SPOTTER_NAMESPACE {

// One network output: its extents (usually n, c, h, w) and its floats, which
// belong to the network and stay valid until its next run.
struct NetBlob {
    std::vector<int> shape;
    const float* data = nullptr;
};

// Walks a vector of patches in batches.
class BatchCursor {
public:
    BatchCursor(const std::vector<cv::Mat>& patches, int batch);
    // Moves to the next batch; false once every patch was handed out.
    bool Next();
    const std::vector<cv::Mat>& patches() const { return patches_; }
    int start() const { return start_; }
    int end() const { return end_; }

private:
    const std::vector<cv::Mat>& patches_;
    int batch_;
    int index_ = -1;
    int start_ = 0;
    int end_ = 0;
};

// Where a stage's networks come from: a package file, or a package in memory.
struct NetSource {
    std::string path;
    std::vector<unsigned char> package;  // used when not empty
};

class CaffeNet {
public:
    // Loads the package (device >= 0: the second device type) and sets its
    // batch (0 keeps the model's). Throws std::runtime_error with "err
    // loadmodel" or "err BatchSet".
    CaffeNet(const NetSource& source, int batch, int device);
    CaffeNet(const std::string& model_path, int batch, int device);
    ~CaffeNet();
    CaffeNet(const CaffeNet&) = delete;
    CaffeNet& operator=(const CaffeNet&) = delete;

    // Runs the cursor's current range: at the network's own input size when
    // `fixed_size`, else at the size of the range's first patch.
    TYPE_RET_DET_DL Forward(const BatchCursor& cursor, bool fixed_size, std::vector<NetBlob>& outputs);
    TYPE_RET_DET_DL GetOutputs(std::vector<NetBlob>& outputs);

    // The value at (n, c, h, w) of a four-dimensional blob, at n x C + c of a
    // two-dimensional one; -1 for a blob without data or shape.
    static float Value(const NetBlob& blob, int n, int c, int h, int w);
    static int Dim(const NetBlob& blob, int i);

    int channels() const { return channels_; }
    int width() const { return width_; }
    int height() const { return height_; }
    int cur_width() const { return cur_width_; }
    int cur_height() const { return cur_height_; }

private:
    std::shared_ptr<Synapse> net_;
    int batch_ = 0;
    int channels_ = 0;
    int width_ = 0;
    int height_ = 0;
    int cur_width_ = 0;
    int cur_height_ = 0;
};

// Builds one network per entry: the stage's own (index 0) and one per
// worker. Throws what CaffeNet throws.
std::vector<std::unique_ptr<CaffeNet>> MakeNets(const NetSource& source, int count, int device);

// Values per patch of a network output, when it holds at least `patches`
// patches as (n, c) or (n, c, 1, 1); otherwise -1. The value of patch k,
// entry c is then Value(blob, k, c, 0, 0).
int PerPatch(const NetBlob& blob, int patches);

}  // namespace SPOTTER_NAMESPACE
