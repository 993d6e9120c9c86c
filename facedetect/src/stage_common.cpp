/*
 * Helpers the stages share. RunTasks hands a stage's tasks to its StagePool and, only when all of
 * them succeed, MergeTaskResults moves each task's boxes into the per-image output. RunPatches
 * walks patches batch by batch through a network and passes each batch's outputs to a decode
 * callback. The stages and ScoreCandidates use that callback to read scores through ReadScore.
 */
#include "stage_common.h"

#include <iterator>

namespace SPOTTER_NAMESPACE {

// Only in at-least-one mode, and the comparison is strict, so on a tie the best already in to
// stays.
void MergeBest(int mode, const StageResult& from, StageResult& to) {
    if (mode == kModeAtLeastOne && from.best.score > to.best.score) to.best = from.best;
}

// The boxes are moved, and from ends empty.
void AppendBoxes(std::vector<FaceBox>& from, std::vector<FaceBox>& to) {
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
    from.clear();
}

// Image by image: for image i, each task's boxes are appended in results order after any boxes
// already in out[i]. A task result with fewer StageResults than out is skipped for the images it
// lacks, and entries past out.size() are never read.
void MergeTaskResults(int mode, std::vector<std::vector<StageResult>>& results, std::vector<StageResult>& out) {
    for (size_t i = 0; i < out.size(); ++i) {
        for (std::vector<StageResult>& r : results) {
            if (i >= r.size()) continue;
            AppendBoxes(r[i].boxes, out[i].boxes);
            MergeBest(mode, r[i], out[i]);
        }
    }
}

TYPE_RET_DET_DL RunTasks(StagePool& pool, std::vector<StagePool::Task> tasks, int mode, std::vector<StageResult>& out) {
    std::vector<std::vector<StageResult>> results;
    const int r = pool.Run(std::move(tasks), results);
    // On a task failure nothing is merged, so out keeps whatever the caller put in it.
    if (r != 0) return static_cast<TYPE_RET_DET_DL>(r);
    MergeTaskResults(mode, results, out);
    return DET_DL_OK;
}

TYPE_RET_DET_DL RunPatches(CaffeNet& net, const std::vector<cv::Mat>& patches, int batch,
                           const std::function<TYPE_RET_DET_DL(const std::vector<NetBlob>&, int, int)>& decode) {
    BatchCursor cursor(patches, batch);
    while (cursor.Next()) {
        std::vector<NetBlob> outputs;
        const TYPE_RET_DET_DL r = net.Forward(cursor, true, outputs);
        if (r != DET_DL_OK) return r;
        // An empty output ends the walk with success, and any later batches are not run.
        if (outputs.empty()) return DET_DL_OK;
        // decode gets the batch's first patch index and its count, end - start.
        const TYPE_RET_DET_DL d = decode(outputs, cursor.start(), cursor.end() - cursor.start());
        if (d != DET_DL_OK) return d;
    }
    return DET_DL_OK;
}

bool ReadScore(const NetBlob& cls, int patches, int k, float& score) {
    const int classes = PerPatch(cls, patches);
    if (classes != 1 && classes != 2) return false;
    // The face class is the last channel: index 1 of two classes, index 0 of one.
    score = CaffeNet::Value(cls, k, classes - 1, 0, 0);
    return true;
}

TYPE_RET_DET_DL ScoreCandidates(CaffeNet* net, int batch, size_t cls_index, float threshold,
                                const std::vector<cv::Mat>& images, std::vector<StageResult>& candidates,
                                std::vector<std::vector<int>>& valid) {
    // All size checks run before any patch is scored, so a mismatch leaves candidates and valid
    // untouched. A failure in a later batch, by contrast, leaves the earlier batches' scores
    // already written.
    if (!net) return DET_DL_ERR_NOT_LOADED;
    if (images.size() != candidates.size() || valid.size() != candidates.size()) return DET_DL_ERR_OUTPUT_MISSING;
    std::vector<cv::Mat> patches;
    std::vector<std::pair<size_t, size_t>> owners;
    for (size_t i = 0; i < images.size(); ++i) {
        const cv::Rect_<int> whole(0, 0, images[i].cols, images[i].rows);
        if (valid[i].size() != candidates[i].boxes.size()) return DET_DL_ERR_OUTPUT_MISSING;
        for (size_t j = 0; j < candidates[i].boxes.size(); ++j) {
            const cv::Rect_<int> r = PatchRect(candidates[i].boxes[j]);
            // Candidates that are invalid, empty or crossing the edge are not scored and keep
            // their score and validity.
            if (!valid[i][j] || r.width <= 0 || r.height <= 0 || (r & whole) != r) continue;
            patches.push_back(images[i](r));
            owners.emplace_back(i, j);
        }
    }
    return RunPatches(*net, patches, batch, [&](const std::vector<NetBlob>& outputs, int start, int n) {
        if (outputs.size() <= cls_index) return DET_DL_ERR_NET_OUTPUT;
        for (int k = 0; k < n; ++k) {
            float score;
            if (!ReadScore(outputs[cls_index], n, k, score)) return DET_DL_ERR_NET_OUTPUT;
            const auto [i, j] = owners[static_cast<size_t>(start + k)];
            FaceBox& box = candidates[i].boxes[j];
            box.score = score;
            // A rejected candidate loses its score as well as its flag; with a threshold of 0.6, a
            // score of 0.4 becomes 0.
            if (score < threshold) {
                valid[i][j] = 0;
                box.score = 0;
            }
        }
        return DET_DL_OK;
    });
}

}  // namespace SPOTTER_NAMESPACE
