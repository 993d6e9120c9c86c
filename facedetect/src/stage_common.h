#pragma once

// Pieces every stage shares: merging results, running patches in batches and
// scoring given candidates.

#include <functional>
#include <vector>

#include <opencv2/core.hpp>

#include "caffe_net.h"
#include "face_box.h"
#include "stage_pool.h"

namespace SPOTTER_NAMESPACE {

// At-least-one mode: `from`'s best candidate replaces `to`'s when it scores higher.
void MergeBest(int mode, const StageResult& from, StageResult& to);
void AppendBoxes(std::vector<FaceBox>& from, std::vector<FaceBox>& to);
// Every task's boxes, image by image, in the order the tasks finished.
void MergeTaskResults(int mode, std::vector<std::vector<StageResult>>& results, std::vector<StageResult>& out);
// Runs the tasks on the stage's workers and merges their results into `out`
// (one StageResult per image); the first failing task's code otherwise.
TYPE_RET_DET_DL RunTasks(StagePool& pool, std::vector<StagePool::Task> tasks, int mode, std::vector<StageResult>& out);

// Runs `patches` through `net` in batches of `batch` at the network's own
// input size; `decode` reads each batch's outputs (its first patch index and
// patch count). A network that gives no output ends the walk with 0.
TYPE_RET_DET_DL RunPatches(CaffeNet& net, const std::vector<cv::Mat>& patches, int batch,
                           const std::function<TYPE_RET_DET_DL(const std::vector<NetBlob>&, int, int)>& decode);

// Scores the valid candidates that lie wholly inside their image with the
// score output `cls_index`; one scoring below `threshold` loses its validity
// and its score.
TYPE_RET_DET_DL ScoreCandidates(CaffeNet* net, int batch, size_t cls_index, float threshold,
                                const std::vector<cv::Mat>& images, std::vector<StageResult>& candidates,
                                std::vector<std::vector<int>>& valid);

// The score of patch k in a one- or two-class output (the face class is the
// last); false when the output holds neither.
bool ReadScore(const NetBlob& cls, int patches, int k, float& score);

}  // namespace SPOTTER_NAMESPACE
