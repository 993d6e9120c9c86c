#pragma once

// The cascade's stages. PNet scans an image pyramid with a fully
// convolutional network and proposes boxes; RNet re-scores and corrects
// them; ONet gives the final boxes with key points and the optional angle
// and mask values. Each has a single-thread run and a threaded run over its
// own worker threads and networks.

#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "caffe_net.h"
#include "face_box.h"
#include "spotter/CascadeDetector.h"
#include "stage_pool.h"

namespace SPOTTER_NAMESPACE {

struct PNetConfig {
    int batch = 512;
    float threshold = 0;
    int cellsize = 12;
};

struct RNetConfig {
    int batch = 512;
    float threshold = 0;
};

struct ONetConfig {
    int batch = 512;
    float threshold = 0;
    bool have_angle = false;
    bool have_keypnt = false;
    bool have_mask = false;
};

// How a pyramid level's pixels map back to the input image's: the level's
// width over the input's, and its height over the input's. Rounding the
// sizes makes the two differ a little from each other and from the factor's
// scale; boxes found on the level are mapped back with these.
struct LevelScale {
    // One scale for both sides.
    LevelScale(float both) : x(both), y(both) {}
    LevelScale(float sx, float sy) : x(sx), y(sy) {}
    float x;
    float y;
};

// One pyramid level: its size, its true scale against the input image, and
// the factor's scale it was rounded from.
struct PyramidLevel {
    int width;
    int height;
    LevelScale scale;
    float nominal;
};

// The levels the proposal stage scans: from cellsize / min_size down by
// scale_factor while the shorter side holds a window, each size rounded from
// the factor's scale (never from the level before, so that a factor close to
// 1 keeps shrinking); a level that rounds to the size before it is skipped.
// No level for a factor outside (0, kMaxScaleFactor].
std::vector<PyramidLevel> PyramidLevels(int cols, int rows, int cellsize, int min_size, float scale_factor);

// The level images of one run, level by level: each resized from the last
// level that shrank the picture by kChainStep or more. With the usual
// factors that is the level before it; with a factor close to 1 it spares a
// level the blur of a hundred resizes by a hair each.
class LevelImages {
public:
    static constexpr float kChainStep = 0.75f;
    explicit LevelImages(const std::vector<cv::Mat>& images) : source_(images) {}
    const std::vector<cv::Mat>& Next(const PyramidLevel& level);

private:
    std::vector<cv::Mat> source_;
    float source_nominal_ = 0;
    bool from_level_ = false;
    std::vector<cv::Mat> current_;
};

// The tiles of one level for the threaded proposal run: a grid of tiles_x by
// tiles_y overlapping by cellsize - 1 pixels when both sides are above
// 2 x tiles x cellsize, else the whole level. Column by column.
std::vector<cv::Rect_<int>> TileRects(int cols, int rows, int cellsize, int tiles_x, int tiles_y);

// The refine stage's threaded split: `count` tasks, each with one
// StageResult per image; task t < count - 1 takes n / count consecutive
// candidates, the last one the rest.
std::vector<std::vector<StageResult>> SplitCandidates(const std::vector<StageResult>& in, int count);

class PNet {
public:
    PNet(const NetSource& source, int device, CascadeParam* param, const PNetConfig& config, int pnet_threads,
         int rnet_threads, int onet_threads);
    PNet(const std::string& model_path, int device, CascadeParam* param, const PNetConfig& config, int pnet_threads,
         int rnet_threads, int onet_threads);
    ~PNet();

    TYPE_RET_DET_DL Run(const std::vector<cv::Mat>& images, std::vector<StageResult>& out, int mode);
    // One image per call.
    TYPE_RET_DET_DL RunThreaded(const std::vector<cv::Mat>& images, std::vector<StageResult>& out, int mode);
    // One pyramid level on the stage's own network.
    TYPE_RET_DET_DL ForwardBatch(const std::vector<cv::Mat>& scaled, LevelScale scale,
                                 std::vector<StageResult>& out, int mode);
    // One tile task on worker `worker`'s network.
    TYPE_RET_DET_DL ForwardTile(const std::vector<cv::Mat>& images, LevelScale scale,
                                std::vector<StageResult>& out,
                                const std::vector<cv::Rect_<int>>& tiles, int worker, int mode);
    // Scores given candidates at the network's own input size.
    TYPE_RET_DET_DL Score(const std::vector<cv::Mat>& images, std::vector<StageResult>& candidates,
                          std::vector<std::vector<int>>& valid);

    const PNetConfig& config() const { return config_; }

private:
    TYPE_RET_DET_DL Levels(CaffeNet* net, const std::vector<cv::Mat>& images, LevelScale scale,
                           const std::vector<cv::Rect_<int>>* tiles, std::vector<StageResult>& out,
                           int mode);
    TYPE_RET_DET_DL Decode(const std::vector<NetBlob>& outputs, int start, int count,
                           LevelScale scale, const std::vector<cv::Rect_<int>>* tiles,
                           std::vector<StageResult>& out, int mode) const;
    void Finish(const std::vector<cv::Mat>& images, std::vector<StageResult>& out, int mode) const;

    StagePool pool_;
    std::vector<std::unique_ptr<CaffeNet>> workers_;
    std::unique_ptr<CaffeNet> net_;
    CascadeParam* param_;
    PNetConfig config_;
};

class RNet {
public:
    RNet(const NetSource& source, int device, CascadeParam* param, const RNetConfig& config, int pnet_threads,
         int rnet_threads, int onet_threads);
    RNet(const std::string& model_path, int device, CascadeParam* param, const RNetConfig& config, int pnet_threads,
         int rnet_threads, int onet_threads);
    ~RNet();

    TYPE_RET_DET_DL Run(const std::vector<cv::Mat>& images, const std::vector<StageResult>& in,
                        std::vector<StageResult>& out, int mode);
    TYPE_RET_DET_DL RunThreaded(const std::vector<cv::Mat>& images, const std::vector<StageResult>& in,
                                std::vector<StageResult>& out, int mode);
    TYPE_RET_DET_DL Process(CaffeNet* network, const std::vector<cv::Mat>& images, const std::vector<StageResult>& in,
                            std::vector<StageResult>& out, int mode);
    TYPE_RET_DET_DL Score(const std::vector<cv::Mat>& images, std::vector<StageResult>& candidates,
                          std::vector<std::vector<int>>& valid);

    const RNetConfig& config() const { return config_; }

private:
    void Finish(const std::vector<cv::Mat>& images, std::vector<StageResult>& out, int mode) const;

    std::unique_ptr<CaffeNet> net_;
    CascadeParam* param_;
    RNetConfig config_;
    int expected_outputs_ = 2;
    StagePool pool_;
    std::vector<std::unique_ptr<CaffeNet>> workers_;
};

class ONet {
public:
    ONet(const NetSource& source, int device, CascadeParam* param, const ONetConfig& config, int pnet_threads,
         int rnet_threads, int onet_threads);
    ONet(const std::string& model_path, int device, CascadeParam* param, const ONetConfig& config, int pnet_threads,
         int rnet_threads, int onet_threads);
    ~ONet();

    TYPE_RET_DET_DL Run(const std::vector<cv::Mat>& images, const std::vector<StageResult>& in,
                        std::vector<StageResult>& out, int mode);
    // One image per call.
    TYPE_RET_DET_DL RunThreaded(const std::vector<cv::Mat>& images, const std::vector<StageResult>& in,
                                std::vector<StageResult>& out, int mode);
    TYPE_RET_DET_DL Process(CaffeNet* network, const std::vector<cv::Mat>& images, const std::vector<StageResult>& in,
                            std::vector<StageResult>& out, int mode);
    TYPE_RET_DET_DL Score(const std::vector<cv::Mat>& images, std::vector<StageResult>& candidates,
                          std::vector<std::vector<int>>& valid);

    const ONetConfig& config() const { return config_; }
    float threshold() const { return config_.threshold; }
    void set_threshold(float t) { config_.threshold = t; }

private:
    void Finish(const std::vector<cv::Mat>& images, std::vector<StageResult>& out, int mode) const;

    std::unique_ptr<CaffeNet> net_;
    CascadeParam* param_;
    ONetConfig config_;
    int expected_outputs_;
    std::vector<std::unique_ptr<CaffeNet>> workers_;
    StagePool pool_;
};

}  // namespace SPOTTER_NAMESPACE
