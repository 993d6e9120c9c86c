// The refine stage (RNet) and the output stage (ONet).
#include <utility>

#include "stage_common.h"
#include "stages.h"

namespace SPOTTER_NAMESPACE {

namespace {

// Where each patch came from: image index, candidate index.
using Owners = std::vector<std::pair<size_t, size_t>>;

// Process and RunThreaded both run these checks before any patch is cut. A null network answers
// DET_DL_ERR_NOT_LOADED. An empty image list, or one whose length differs from the candidate
// lists, answers DET_DL_ERR_OUTPUT_MISSING. An image whose candidate list is empty still passes.
TYPE_RET_DET_DL CheckLists(const CaffeNet* network, const std::vector<cv::Mat>& images,
                           const std::vector<StageResult>& in) {
    if (!network) return DET_DL_ERR_NOT_LOADED;
    if (images.size() != in.size() || images.empty()) return DET_DL_ERR_OUTPUT_MISSING;
    return DET_DL_OK;
}

// The regression offsets of patch k; false when the output holds fewer than
// four values per patch.
bool ReadRegression(const NetBlob& reg, int patches, int k, FaceBox& box) {
    // The four values are channels 0 to 3 of patch k and are written over the copied candidate's
    // reg; any channel past the fourth is ignored.
    if (PerPatch(reg, patches) < 4) return false;
    for (int c = 0; c < 4; ++c) box.reg[c] = CaffeNet::Value(reg, k, c, 0, 0);
    return true;
}

// A worker's task: `stage`'s Process over one part of the candidates with
// the worker's own network.
template <typename Stage>
StagePool::Task ProcessTask(Stage* stage, const std::vector<std::unique_ptr<CaffeNet>>& workers,
                            const std::vector<cv::Mat>& images, std::vector<StageResult> part, int mode) {
    // The part is moved into the closure, and the images are copied as cv::Mat headers that share
    // their pixel data. workers is held by reference, which stays valid because RunTasks waits for
    // every task to finish before returning. The worker index picks the network, so each worker
    // runs its own.
    return [stage, &workers, images, part = std::move(part), mode](int worker, std::vector<StageResult>& out) {
        return static_cast<int>(stage->Process(workers[static_cast<size_t>(worker)].get(), images, part, out, mode));
    };
}

}  // namespace

// A count below 1 gives no tasks at all. Each task holds one StageResult per image with only boxes
// filled. For each image, task t takes boxes [t*per, (t+1)*per) and the last task takes the rest.
// Example: 10 boxes over 3 tasks gives per = 3 and parts of 3, 3 and 4. With 2 boxes over 3 tasks,
// per = 0, so the first two tasks are empty for that image and the last takes both.
std::vector<std::vector<StageResult>> SplitCandidates(const std::vector<StageResult>& in, int count) {
    std::vector<std::vector<StageResult>> tasks(count < 1 ? 0 : static_cast<size_t>(count),
                                                std::vector<StageResult>(in.size()));
    for (size_t i = 0; i < in.size() && count > 0; ++i) {
        const std::vector<FaceBox>& boxes = in[i].boxes;
        const size_t per = boxes.size() / static_cast<size_t>(count);
        for (size_t t = 0; t < tasks.size(); ++t) {
            const size_t begin = t * per;
            const size_t end = t + 1 == tasks.size() ? boxes.size() : begin + per;
            tasks[t][i].boxes.assign(boxes.begin() + static_cast<std::ptrdiff_t>(begin),
                                     boxes.begin() + static_cast<std::ptrdiff_t>(end));
        }
    }
    return tasks;
}

// ---- RNet ----

RNet::RNet(const std::string& model_path, int device, CascadeParam* param, const RNetConfig& config,
           int pnet_threads, int rnet_threads, int onet_threads)
    : RNet(NetSource{model_path, {}}, device, param, config, pnet_threads, rnet_threads, onet_threads) {}

// Only rnet_threads is used; the other stages' thread counts are ignored. net_ serves Run and
// Score, while workers_ gets networks for the pool's threads. This relies on pool_ being declared,
// and so built, before workers_.
RNet::RNet(const NetSource& source, int device, CascadeParam* param, const RNetConfig& config, int, int rnet_threads,
           int)
    : net_(std::make_unique<CaffeNet>(source, 0, device)),
      param_(param),
      config_(config),
      pool_(rnet_threads),
      workers_(MakeNets(source, pool_.count(), device)) {}

// Members are destroyed in reverse order, so workers_ would go before pool_. Joining the threads
// here first means no task can still be using a worker network when it is destroyed.
RNet::~RNet() { pool_.Stop(); }

TYPE_RET_DET_DL RNet::Process(CaffeNet* network, const std::vector<cv::Mat>& images,
                              const std::vector<StageResult>& in, std::vector<StageResult>& out, int mode) {
    const TYPE_RET_DET_DL check = CheckLists(network, images, in);
    if (check != DET_DL_OK) return check;
    // out gets one empty StageResult per image before any patch runs, so an image whose candidates
    // are all dropped still has an entry.
    out.assign(images.size(), StageResult());
    std::vector<cv::Mat> patches;
    // owners[p] names the image and candidate of patches[p]; the decode callback uses it to map a
    // batch's patch index back to its box.
    Owners owners;
    for (size_t i = 0; i < images.size(); ++i) {
        const cv::Mat& image = images[i];
        for (size_t j = 0; j < in[i].boxes.size(); ++j) {
            const cv::Rect_<int> r = PatchRect(in[i].boxes[j]);
            // A dropped rectangle adds nothing to owners either, which keeps patch indices and
            // owners aligned.
            if (r.width <= 0 || r.height <= 0) continue;
            // Candidates reaching the edge or past it are cut out with zeros
            // where the image ends.
            if (r.x < 0 || r.y < 0 || r.x + r.width >= image.cols || r.y + r.height >= image.rows) {
                cv::Mat patch;
                CropPadded(r, image, patch);
                patches.push_back(patch);
            } else {
                // A rectangle wholly inside the image is taken as a view that shares the image's
                // pixels.
                patches.push_back(image(r));
            }
            owners.emplace_back(i, j);
        }
    }
    // RunPatches calls the lambda once per batch, passing the batch's first patch index as start
    // and its size as n. outputs[0] is read as regression and outputs[1] as score. The first
    // failing batch stops the walk, leaving out with the boxes of earlier batches.
    return RunPatches(*network, patches, config_.batch, [&](const std::vector<NetBlob>& outputs, int start, int n) {
        if (static_cast<int>(outputs.size()) < expected_outputs_) return DET_DL_ERR_NET_OUTPUT;
        for (int k = 0; k < n; ++k) {
            const auto [i, j] = owners[static_cast<size_t>(start + k)];
            // A copy of the input candidate, so any field the network does not rewrite carries
            // over.
            FaceBox box = in[i].boxes[j];
            if (!ReadRegression(outputs[0], n, k, box) || !ReadScore(outputs[1], n, k, box.score))
                return DET_DL_ERR_NET_OUTPUT;
            if (AcceptOrKeepBest(mode, config_.threshold, box, out[i])) out[i].boxes.push_back(std::move(box));
        }
        return DET_DL_OK;
    });
}

// Overlap suppression at IoU 0.7 runs on the boxes as the network scored them, before their
// regression offsets are applied. Only after that are the corrected boxes squared and clipped.
void RNet::Finish(const std::vector<cv::Mat>& images, std::vector<StageResult>& out, int mode) const {
    for (StageResult& r : out) {
        FallBackToBest(mode, r);
        Nms(r.boxes, "iou", 0.7f);
        RegressBoxes(r.boxes);
        SquareBoxes(r.boxes);
        ClipBoxes(r.boxes, images[0].cols, images[0].rows);
    }
}

// Single-thread path: the stage's own network scores every patch. Finish runs only on success, so
// a failure leaves out as Process left it.
TYPE_RET_DET_DL RNet::Run(const std::vector<cv::Mat>& images, const std::vector<StageResult>& in,
                          std::vector<StageResult>& out, int mode) {
    const TYPE_RET_DET_DL r = Process(net_.get(), images, in, out, mode);
    if (r != DET_DL_OK) return r;
    Finish(images, out, mode);
    return DET_DL_OK;
}

// out is sized before the checks, so even on failure it holds one empty result per image.
// CheckLists is given net_ only to validate the lists; the patches themselves run on workers_.
TYPE_RET_DET_DL RNet::RunThreaded(const std::vector<cv::Mat>& images, const std::vector<StageResult>& in,
                                  std::vector<StageResult>& out, int mode) {
    out.assign(images.size(), StageResult());
    if (workers_.empty()) return DET_DL_ERR_NOT_LOADED;
    const TYPE_RET_DET_DL check = CheckLists(net_.get(), images, in);
    if (check != DET_DL_OK) return check;
    std::vector<StagePool::Task> tasks;
    // One task per pool thread. RunTasks appends each task's boxes per image in the order the
    // tasks finish, so the box order in out can differ from the input order.
    for (std::vector<StageResult>& part : SplitCandidates(in, pool_.count()))
        tasks.push_back(ProcessTask(this, workers_, images, std::move(part), mode));
    const TYPE_RET_DET_DL r = RunTasks(pool_, std::move(tasks), mode, out);
    if (r != DET_DL_OK) return r;
    // Finish runs once over the merged results, so suppression compares candidates from every part
    // together.
    Finish(images, out, mode);
    return DET_DL_OK;
}

TYPE_RET_DET_DL RNet::Score(const std::vector<cv::Mat>& images, std::vector<StageResult>& candidates,
                            std::vector<std::vector<int>>& valid) {
    // The score is outputs[1], right after the regression output.
    return ScoreCandidates(net_.get(), config_.batch, 1, config_.threshold, images, candidates, valid);
}

// ---- ONet ----

ONet::ONet(const std::string& model_path, int device, CascadeParam* param, const ONetConfig& config,
           int pnet_threads, int rnet_threads, int onet_threads)
    : ONet(NetSource{model_path, {}}, device, param, config, pnet_threads, rnet_threads, onet_threads) {}

// Only onet_threads is used. expected_outputs_ counts regression and score plus one for each
// optional output, each bool adding 0 or 1; key points and angle without mask give 4. A negative
// thread count gives no worker networks, and the pool clamps it to 0 as well.
ONet::ONet(const NetSource& source, int device, CascadeParam* param, const ONetConfig& config, int, int,
           int onet_threads)
    : net_(std::make_unique<CaffeNet>(source, 0, device)),
      param_(param),
      config_(config),
      expected_outputs_(2 + config.have_angle + config.have_keypnt + config.have_mask),
      workers_(MakeNets(source, onet_threads < 0 ? 0 : onet_threads, device)),
      pool_(onet_threads) {}

// Joins the pool's threads before the members are destroyed.
ONet::~ONet() { pool_.Stop(); }

TYPE_RET_DET_DL ONet::Process(CaffeNet* network, const std::vector<cv::Mat>& images,
                              const std::vector<StageResult>& in, std::vector<StageResult>& out, int mode) {
    const TYPE_RET_DET_DL check = CheckLists(network, images, in);
    if (check != DET_DL_OK) return check;
    out.assign(images.size(), StageResult());
    std::vector<cv::Mat> patches;
    Owners owners;
    for (size_t i = 0; i < images.size(); ++i) {
        const cv::Rect_<int> whole(0, 0, images[i].cols, images[i].rows);
        for (size_t j = 0; j < in[i].boxes.size(); ++j) {
            // Only candidates wholly inside the image are scored here.
            const cv::Rect_<int> r = PatchRect(in[i].boxes[j]);
            // Unlike RNet, candidates crossing the edge are dropped rather than padded, and they
            // get no owners entry.
            if (r.width <= 0 || r.height <= 0 || (r & whole) != r) continue;
            patches.push_back(images[i](r));
            owners.emplace_back(i, j);
        }
    }
    // Output order: regression, key points, score, angle, mask.
    const size_t kp = 1;
    // With key points on, the score is outputs[2], else outputs[1]. Angle follows the score, and
    // mask follows angle when angle is present. Example: key points, angle and mask give score 2,
    // angle 3 and mask 4; mask alone gives score 1 and mask 2. kp is read only when key points are
    // on.
    const size_t cls = config_.have_keypnt ? 2 : 1;
    const size_t angle = cls + 1;
    const size_t mask = cls + 1 + (config_.have_angle ? 1 : 0);
    return RunPatches(*network, patches, config_.batch, [&](const std::vector<NetBlob>& outputs, int start, int n) {
        if (static_cast<int>(outputs.size()) < expected_outputs_) return DET_DL_ERR_NET_OUTPUT;
        // The key point count is whatever the output holds per patch, not a fixed number. Angle
        // must hold exactly three values per patch and mask exactly two, or the whole batch fails.
        const int points = config_.have_keypnt ? PerPatch(outputs[kp], n) : 0;
        if (points < 0 || (config_.have_angle && PerPatch(outputs[angle], n) != 3) ||
            (config_.have_mask && PerPatch(outputs[mask], n) != 2))
            return DET_DL_ERR_NET_OUTPUT;
        for (int k = 0; k < n; ++k) {
            const auto [i, j] = owners[static_cast<size_t>(start + k)];
            FaceBox box = in[i].boxes[j];
            if (!ReadRegression(outputs[0], n, k, box) || !ReadScore(outputs[cls], n, k, box.score))
                return DET_DL_ERR_NET_OUTPUT;
            // With key points off, points is 0, so keypoints ends empty.
            box.keypoints.resize(static_cast<size_t>(points));
            for (int c = 0; c < points; ++c) box.keypoints[static_cast<size_t>(c)] = CaffeNet::Value(outputs[kp], k, c, 0, 0);
            // Angle and mask both take channel 1 of their outputs; kNoValue marks an output the
            // model lacks.
            box.angle = config_.have_angle ? CaffeNet::Value(outputs[angle], k, 1, 0, 0) : kNoValue;
            box.mask = config_.have_mask ? CaffeNet::Value(outputs[mask], k, 1, 0, 0) : kNoValue;
            if (AcceptOrKeepBest(mode, config_.threshold, box, out[i])) out[i].boxes.push_back(std::move(box));
        }
        return DET_DL_OK;
    });
}

// Unlike RNet, regression is applied before suppression, suppression measures overlap against the
// smaller box ("min") at 0.7, and boxes are not squared.
void ONet::Finish(const std::vector<cv::Mat>& images, std::vector<StageResult>& out, int mode) const {
    for (StageResult& r : out) {
        FallBackToBest(mode, r);
        // Key points are placed with the box the network saw.
        if (config_.have_keypnt) MapKeyPoints(r.boxes);
        RegressBoxes(r.boxes);
        Nms(r.boxes, "min", 0.7f);
        ClipBoxes(r.boxes, images[0].cols, images[0].rows);
    }
}

TYPE_RET_DET_DL ONet::Run(const std::vector<cv::Mat>& images, const std::vector<StageResult>& in,
                          std::vector<StageResult>& out, int mode) {
    // Single-thread path as in RNet::Run.
    const TYPE_RET_DET_DL r = Process(net_.get(), images, in, out, mode);
    if (r != DET_DL_OK) return r;
    Finish(images, out, mode);
    return DET_DL_OK;
}

TYPE_RET_DET_DL ONet::RunThreaded(const std::vector<cv::Mat>& images, const std::vector<StageResult>& in,
                                  std::vector<StageResult>& out, int mode) {
    out.assign(images.size(), StageResult());
    // Only exactly one image and one candidate list are accepted; out is already sized, so a
    // rejected call still leaves one empty result.
    if (images.size() != 1 || in.size() != 1) return DET_DL_ERR_OUTPUT_MISSING;
    if (workers_.empty()) return DET_DL_ERR_NOT_LOADED;
    // One task per candidate, so that the workers share the load evenly;
    // each gives at most that candidate back.
    std::vector<StagePool::Task> tasks;
    // With no candidates there are no tasks; the pool answers 0 without starting threads, and
    // Finish runs on the empty results.
    for (const FaceBox& box : in[0].boxes) {
        std::vector<StageResult> one(1);
        one[0].boxes.push_back(box);
        tasks.push_back(ProcessTask(this, workers_, images, std::move(one), mode));
    }
    const TYPE_RET_DET_DL r = RunTasks(pool_, std::move(tasks), mode, out);
    if (r != DET_DL_OK) return r;
    // As in RNet, Finish runs once over every candidate's result, so suppression sees them all
    // together.
    Finish(images, out, mode);
    return DET_DL_OK;
}

TYPE_RET_DET_DL ONet::Score(const std::vector<cv::Mat>& images, std::vector<StageResult>& candidates,
                            std::vector<std::vector<int>>& valid) {
    // The score index follows the same output layout as Process: 2 after regression and key
    // points, else 1.
    return ScoreCandidates(net_.get(), config_.batch, config_.have_keypnt ? 2 : 1, config_.threshold, images,
                           candidates, valid);
}

}  // namespace SPOTTER_NAMESPACE
