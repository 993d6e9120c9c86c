// The proposal stage: a pyramid scan with a fully convolutional network.
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <opencv2/imgproc.hpp>

#include "cascade_limits.h"
#include "stage_common.h"
#include "stages.h"

namespace SPOTTER_NAMESPACE {

// The first scale, cellsize / min_size, maps the smallest wanted face onto the window, and each
// next level shrinks by scale_factor until the shorter side drops under cellsize. With 640x480,
// cellsize 12, min_size 40 and factor 0.709 the levels begin 192x144, then 136x102.
std::vector<PyramidLevel> PyramidLevels(int cols, int rows, int cellsize, int min_size, float scale_factor) {
    std::vector<PyramidLevel> levels;
    // Bad sizes give no levels, and the scan then finds nothing.
    if (cellsize < 1 || min_size < 1 || cols < 1 || rows < 1) return levels;
    // A factor that does not shrink, or shrinks by too little, never ends.
    if (!(scale_factor > 0 && scale_factor <= kMaxScaleFactor)) return levels;
    const float fcols = static_cast<float>(cols), frows = static_cast<float>(rows);
    for (float scale = static_cast<float>(cellsize) / static_cast<float>(min_size);;
         scale *= scale_factor) {
        const int w = RoundToInt(fcols * scale);
        const int h = RoundToInt(frows * scale);
        if (std::min(w, h) < cellsize) break;
        // Rounding can give the same size twice on small images; a repeated size adds no new
        // windows.
        if (!levels.empty() && levels.back().width == w && levels.back().height == h) continue;
        // The per-axis scale is the rounded size over the original, the exact ratio the resize
        // applies and the one Decode divides by; nominal keeps the unrounded factor.
        levels.push_back(
            {w, h, {static_cast<float>(w) / fcols, static_cast<float>(h) / frows}, scale});
    }
    return levels;
}

// Levels must come in shrinking order: each is resized from source_, the input images or an
// earlier level, and a level becomes the new source_ while from_level_ is false or when its
// nominal scale is at most kChainStep times the current source's, so later levels come from a
// smaller picture. Each call builds fresh matrices, so headers a caller copied earlier keep their
// pixels.
const std::vector<cv::Mat>& LevelImages::Next(const PyramidLevel& level) {
    std::vector<cv::Mat> next(source_.size());
    for (size_t i = 0; i < source_.size(); ++i)
        cv::resize(source_[i], next[i], cv::Size(level.width, level.height), 0, 0,
                   cv::INTER_LINEAR);
    current_.swap(next);
    if (!from_level_ || level.nominal <= source_nominal_ * kChainStep) {
        source_ = current_;
        source_nominal_ = level.nominal;
        from_level_ = true;
    }
    return current_;
}

namespace {

// Tile origins and extents along one side.
std::vector<std::pair<int, int>> TileSpans(int length, int cellsize, int tiles) {
    // The length - cellsize + 1 window positions are split evenly; each tile spans its share plus
    // cellsize - 1, so neighbours overlap and no window is cut. Length 100, cellsize 12, two
    // tiles: part 44.5, width 56, spans (0, 56) and (45, 55).
    const float part = static_cast<float>(length - cellsize + 1) / static_cast<float>(tiles);
    int width = static_cast<int>(std::ceil(static_cast<double>(part)) + cellsize - 1);
    std::vector<std::pair<int, int>> spans;
    for (int x = 0;;) {
        width = std::min(width, length - x);
        spans.emplace_back(x, width);
        // The tile that reaches the far edge is the last one.
        if (x + width >= length) break;
        x += width - cellsize + 1;
    }
    return spans;
}

}  // namespace

std::vector<cv::Rect_<int>> TileRects(int cols, int rows, int cellsize, int tiles_x, int tiles_y) {
    std::vector<cv::Rect_<int>> rects;
    // Tiling needs each side to exceed twice the window per tile, 48 for two tiles and cellsize
    // 12; otherwise the whole image is one rect.
    if (tiles_x < 1 || tiles_y < 1 || cellsize < 1 || !(2 * tiles_x * cellsize < cols && 2 * tiles_y * cellsize < rows)) {
        rects.emplace_back(0, 0, cols, rows);
        return rects;
    }
    const auto xs = TileSpans(cols, cellsize, tiles_x);
    const auto ys = TileSpans(rows, cellsize, tiles_y);
    for (const auto& x : xs)
        for (const auto& y : ys) rects.emplace_back(x.first, y.first, x.second, y.second);
    return rects;
}

PNet::PNet(const std::string& model_path, int device, CascadeParam* param, const PNetConfig& config,
           int pnet_threads, int rnet_threads, int onet_threads)
    : PNet(NetSource{model_path, {}}, device, param, config, pnet_threads, rnet_threads, onet_threads) {}

PNet::PNet(const NetSource& source, int device, CascadeParam* param, const PNetConfig& config, int pnet_threads,
           int, int)
    : pool_(pnet_threads), param_(param), config_(config) {
    // Without a window there is no pyramid to scan.
    if (config.cellsize < 1) throw std::runtime_error("err cellsize");
    // net_ serves the single-thread Run and Score; workers_ holds the networks sized by
    // pool_.count(), picked by index in ForwardTile.
    net_ = std::make_unique<CaffeNet>(source, 0, device);
    workers_ = MakeNets(source, pool_.count(), device);
}

// The pool stops in the body, before any member is destroyed, so no worker still runs on workers_.
PNet::~PNet() { pool_.Stop(); }

TYPE_RET_DET_DL PNet::Decode(const std::vector<NetBlob>& outputs, int start, int count,
                             LevelScale scale, const std::vector<cv::Rect_<int>>* tiles,
                             std::vector<StageResult>& out, int mode) const {
    if (outputs.size() < 2) return DET_DL_ERR_NET_OUTPUT;
    const NetBlob& reg = outputs[0];
    const NetBlob& cls = outputs[1];
    if (reg.shape.size() != 4 || cls.shape.size() != 4) return DET_DL_ERR_NET_OUTPUT;
    // NCHW blobs: outputs[0] holds the four regression offsets, outputs[1] the scores; the last
    // channel is the face score with one class or two.
    const int classes = cls.shape[1], H = cls.shape[2], W = cls.shape[3];
    if (classes != 1 && classes != 2) return DET_DL_ERR_NET_OUTPUT;
    // The regression map must cover every cell of the score map.
    if (PerPatch(cls, count) < 1 || PerPatch(reg, count) < 4 || reg.shape[2] != H || reg.shape[3] != W)
        return DET_DL_ERR_NET_OUTPUT;
    const float stride = param_->stride;
    const float reach = static_cast<float>(config_.cellsize - 1);
    for (int i = 0; i < count; ++i) {
        // start + i indexes the whole level, since each batch covers a slice of it.
        StageResult& result = out[static_cast<size_t>(start + i)];
        const float ox = tiles ? static_cast<float>((*tiles)[static_cast<size_t>(start + i)].x) : 0.0f;
        const float oy = tiles ? static_cast<float>((*tiles)[static_cast<size_t>(start + i)].y) : 0.0f;
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; ++x) {
                FaceBox box;
                box.score = CaffeNet::Value(cls, i, classes - 1, y, x);
                // Cell (x, y) is a window at x * stride, y * stride in tile pixels, moved by the
                // tile origin and divided by the level scale: stride 2, x 10, cellsize 12, scale
                // 0.3 gives x1 66.7, x2 103.3.
                box.x1 = (static_cast<float>(x) * stride + ox) / scale.x;
                box.y1 = (static_cast<float>(y) * stride + oy) / scale.y;
                box.x2 = (static_cast<float>(x) * stride + reach + ox) / scale.x;
                box.y2 = (static_cast<float>(y) * stride + reach + oy) / scale.y;
                for (int k = 0; k < 4; ++k) box.reg[k] = CaffeNet::Value(reg, i, k, y, x);
                if (AcceptOrKeepBest(mode, config_.threshold, box, result)) result.boxes.push_back(std::move(box));
            }
        }
    }
    return DET_DL_OK;
}

TYPE_RET_DET_DL PNet::Levels(CaffeNet* net, const std::vector<cv::Mat>& images, LevelScale scale,
                             const std::vector<cv::Rect_<int>>* tiles,
                             std::vector<StageResult>& out, int mode) {
    // Results are reset first, so an error leaves empty or partial results for this level.
    out.assign(images.size(), StageResult());
    if (!net) return DET_DL_ERR_NOT_LOADED;
    BatchCursor cursor(images, config_.batch);
    while (cursor.Next()) {
        std::vector<NetBlob> outputs;
        const TYPE_RET_DET_DL r = net->Forward(cursor, false, outputs);
        if (r != DET_DL_OK) return r;
        // A pass returning no blobs ends the level with what was decoded so far.
        if (outputs.empty()) return DET_DL_OK;
        const TYPE_RET_DET_DL d = Decode(outputs, cursor.start(), cursor.end() - cursor.start(), scale, tiles, out, mode);
        if (d != DET_DL_OK) return d;
    }
    return DET_DL_OK;
}

TYPE_RET_DET_DL PNet::ForwardBatch(const std::vector<cv::Mat>& scaled, LevelScale scale,
                                   std::vector<StageResult>& out, int mode) {
    return Levels(net_.get(), scaled, scale, nullptr, out, mode);
}

TYPE_RET_DET_DL PNet::ForwardTile(const std::vector<cv::Mat>& images, LevelScale scale,
                                  std::vector<StageResult>& out,
                                  const std::vector<cv::Rect_<int>>& tiles, int worker, int mode) {
    out.assign(images.size(), StageResult());
    if (tiles.size() != images.size()) return DET_DL_ERR_OUTPUT_MISSING;
    std::vector<cv::Mat> views;
    // Views share the level pixels; Decode adds the tile origin back.
    for (size_t k = 0; k < images.size(); ++k) views.push_back(images[k](tiles[k]));
    // An index outside workers_ gives no network, and Levels then returns DET_DL_ERR_NOT_LOADED.
    CaffeNet* net = worker >= 0 && static_cast<size_t>(worker) < workers_.size() ? workers_[worker].get() : nullptr;
    return Levels(net, views, scale, &tiles, out, mode);
}

void PNet::Finish(const std::vector<cv::Mat>& images, std::vector<StageResult>& out, int mode) const {
    for (size_t i = 0; i < out.size(); ++i) {
        // The fallback comes first so a lone best candidate goes through the same suppression,
        // regression and squaring; suppression at 0.7 works across levels on the raw windows,
        // before regression moves them.
        FallBackToBest(mode, out[i]);
        Nms(out[i].boxes, "iou", 0.7f);
        RegressBoxes(out[i].boxes);
        SquareBoxes(out[i].boxes);
        DropMostlyOutside(out[i].boxes, images[i].cols, images[i].rows);
    }
}

TYPE_RET_DET_DL PNet::Run(const std::vector<cv::Mat>& images, std::vector<StageResult>& out, int mode) {
    if (!net_) return DET_DL_ERR_NOT_LOADED;
    if (images.empty()) return DET_DL_ERR_NO_IMAGE;
    out.assign(images.size(), StageResult());
    const std::vector<PyramidLevel> levels =
        PyramidLevels(images[0].cols, images[0].rows, config_.cellsize, param_->min_size, param_->scale_factor);
    LevelImages pyramid(images);
    for (const PyramidLevel& level : levels) {
        const std::vector<cv::Mat>& scaled = pyramid.Next(level);
        std::vector<StageResult> levelOut;
        const TYPE_RET_DET_DL r = ForwardBatch(scaled, level.scale, levelOut, mode);
        if (r != DET_DL_OK) return r;
        for (size_t i = 0; i < out.size(); ++i) {
            MergeBest(mode, levelOut[i], out[i]);
            // Windows within a level overlap heavily, so each level is thinned at 0.5 before its
            // boxes join the image's list.
            Nms(levelOut[i].boxes, "iou", 0.5f);
            AppendBoxes(levelOut[i].boxes, out[i].boxes);
        }
    }
    Finish(images, out, mode);
    return DET_DL_OK;
}

TYPE_RET_DET_DL PNet::RunThreaded(const std::vector<cv::Mat>& images, std::vector<StageResult>& out, int mode) {
    if (workers_.empty()) return DET_DL_ERR_NOT_LOADED;
    if (images.empty()) return DET_DL_ERR_NO_IMAGE;
    out.assign(images.size(), StageResult());
    const std::vector<PyramidLevel> levels =
        PyramidLevels(images[0].cols, images[0].rows, config_.cellsize, param_->min_size, param_->scale_factor);
    // The tasks hold their level images until they run: levels are queued
    // until they hold a few times the first level's pixels, which with the
    // usual factors is the whole pyramid, and a factor close to 1 (hundreds
    // of levels) cannot hold them all at once.
    const double budget = levels.empty() ? 0.0 : 4.0 * levels[0].width * levels[0].height;
    double queued = 0;
    std::vector<StagePool::Task> tasks;
    LevelImages pyramid(images);
    for (const PyramidLevel& level : levels) {
        const std::vector<cv::Mat>& scaled = pyramid.Next(level);
        // Each level is split into up to four overlapping tiles, one task each, so workers share a
        // level.
        for (const cv::Rect_<int>& tile : TileRects(level.width, level.height, config_.cellsize, 2, 2)) {
            // Every image gets the same tile, since all share the level size.
            const std::vector<cv::Rect_<int>> tileList(scaled.size(), tile);
            // Level images and tile list are captured by value, keeping the pixels alive after the
            // next level replaces the pyramid's current images.
            tasks.push_back([this, scaled, scale = level.scale, tileList, mode](int worker,
                                                                                std::vector<StageResult>& taskOut) {
                const TYPE_RET_DET_DL r = ForwardTile(scaled, scale, taskOut, tileList, worker, mode);
                for (StageResult& s : taskOut) Nms(s.boxes, "iou", 0.5f);
                return static_cast<int>(r);
            });
        }
        queued += static_cast<double>(level.width) * level.height;
        if (queued < budget) continue;
        // Queued tasks run once their pixels reach the budget, releasing those level images before
        // more are made.
        const TYPE_RET_DET_DL r = RunTasks(pool_, std::move(tasks), mode, out);
        if (r != DET_DL_OK) return r;
        // A moved-from vector is only valid, so it is cleared before reuse.
        tasks.clear();
        queued = 0;
    }
    // The remainder, possibly no tasks, runs before Finish sees all levels.
    const TYPE_RET_DET_DL r = RunTasks(pool_, std::move(tasks), mode, out);
    if (r != DET_DL_OK) return r;
    Finish(images, out, mode);
    return DET_DL_OK;
}

TYPE_RET_DET_DL PNet::Score(const std::vector<cv::Mat>& images, std::vector<StageResult>& candidates,
                            std::vector<std::vector<int>>& valid) {
    // Rescores given candidates with the single-thread network at this stage's threshold.
    return ScoreCandidates(net_.get(), config_.batch, 1, config_.threshold, images, candidates, valid);
}

}  // namespace SPOTTER_NAMESPACE
