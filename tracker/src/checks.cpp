// The anti-hook checks: replayed frames (frame keys) and the screen frames
// of the action prompts.
#include <algorithm>
#include <sstream>

#include "console.h"
#include "liveness_tracker.h"
#include "vqfile/regular_file.h"

namespace tracer {

namespace {

const char* kFrameCache = "FrameCache.txt";
// The cache carries the keys of the last reported attempt, and only its
// recent keys matter: a report writes at most this many, the newest, and a
// check reads no more than that from the end of the file (a key takes at
// most 27 characters as written).
constexpr size_t kFrameCacheKeys = 4096;
constexpr std::streamoff kFrameCacheBytes = kFrameCacheKeys * 32;

// The keys at the end of the cache; false when it does not open. Every
// number is kept, whether or not it ends in a blank.
bool readFrameCache(const std::string& path, std::vector<float>* keys) {
    vqfile::RegularFileStream file(path);
    if (!file.is_open()) return false;
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    // From the middle, the byte before the first one read tells whether the
    // read starts inside a key.
    const std::streamoff start = size > kFrameCacheBytes ? size - kFrameCacheBytes - 1 : 0;
    file.seekg(start);
    std::string text(static_cast<size_t>(std::max<std::streamoff>(size - start, 0)), '\0');
    file.read(&text[0], static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(std::max<std::streamsize>(file.gcount(), 0)));
    if (start > 0) text.erase(0, std::min(text.find_first_of(" \t\n\v\f\r"), text.size()));
    std::istringstream in(text);
    float key;
    while (in >> key) keys->push_back(key);
    if (keys->size() > kFrameCacheKeys) keys->erase(keys->begin(), keys->end() - kFrameCacheKeys);
    return true;
}

}  // namespace

int LivenessTracker::CheckFrame(const InputImage& image) {
    const int64_t t0 = ticks();
    cv::Mat img;
    const int rc = DecodeImage(image, &img);
    if (rc != TRACK_OK) return rc;
    if (img.empty()) return TRACK_ERR_EMPTY;

    // Keys of the last reported attempt, carried over from an earlier
    // process. Without a log folder there is no cache; a cache that was read
    // and held no key is not read again.
    if (earlierKeys.empty() && !frameCacheRead && !logFolder.empty()) {
        frameCacheRead = readFrameCache(JoinPath(logFolder, kFrameCache), &earlierKeys);
    }

    const float key = static_cast<float>(cv::mean(img)[0]);
    bool currentMatch = false;
    if (key == 0.0f) {
        ++curr_cnt;
        currentMatch = true;
    }
    for (size_t i = 0; i + 1 < currentKeys.size(); ++i) {
        if (currentKeys[i] == key) {
            if (is_curr_match) ++curr_cnt;
            currentMatch = true;
            break;
        }
    }
    if (currentKeys.empty() || currentKeys.back() != key) currentKeys.push_back(key);
    bool earlierMatch = false;
    for (float k : earlierKeys) {
        if (k == key) {
            if (is_pre_match) ++pre_cnt;
            earlierMatch = true;
            break;
        }
    }
    is_curr_match = currentMatch;
    is_pre_match = earlierMatch;
    if (!currentMatch) curr_cnt = 0;
    if (!earlierMatch) pre_cnt = 0;
    max_duplicate_cnt = std::max({max_duplicate_cnt, pre_cnt, curr_cnt});

    if (logOn && !runFolder.empty()) {
        const std::string line = Format(
            "[%lld] currSize:%zu ,preSize: %zu,is_curr_match: %d,is_pre_match: %d, curr_cnt: %d, pre_cnt: %d,"
            "max_duplicate_cnt: %d,key: %g, cost: %lld\n",
            static_cast<long long>(image.timestamp), currentKeys.size(), earlierKeys.size(), is_curr_match ? 1 : 0,
            is_pre_match ? 1 : 0, curr_cnt, pre_cnt, max_duplicate_cnt, key, static_cast<long long>(ticks() - t0));
        AppendToFile(JoinPath(runFolder, "FrameCheck.txt"), line);
    }
    return TRACK_OK;
}

void LivenessTracker::SaveFrameCache() {
    if (logFolder.empty()) return;
    std::string text;
    const size_t first = currentKeys.size() > kFrameCacheKeys ? currentKeys.size() - kFrameCacheKeys : 0;
    for (size_t i = first; i < currentKeys.size(); ++i) text += Format("%.20g ", currentKeys[i]);
    WriteWholeFile(JoinPath(logFolder, kFrameCache), text.data(), text.size());
}

int LivenessTracker::pushScreen(const InputImage& image, cv::Rect* rect, FaceAnalysis* quality, cv::Mat* faceImage) {
    cv::Mat img;
    int rc = DecodeImage(image, &img);
    if (rc != TRACK_OK) return rc;
    if (img.empty()) return TRACK_ERR_EMPTY;
    cv::Mat full;
    TransformImg(img, &full, image.rotate, image.mirror, 5);
    *faceImage = img;
    std::vector<cv::Rect> faces;
    rc = DetectFace(img, &faces, {}, false);
    if (rc != TRACK_OK) {
        Console("PushScreen: face detection failed: " + std::to_string(rc));
        return rc;
    }
    if (faces.empty()) return TRACK_ERR_NO_FACE;
    std::vector<FaceAnalysis> results;
    rc = LivenessQuality(img, faces, &results);
    if (rc != TRACK_OK) {
        Console("PushScreen: face quality failed: " + std::to_string(rc));
        return rc;
    }
    if (results.empty()) return TRACK_ERR_NO_FACE;
    *rect = faces[0];
    *quality = results[0];
    return TRACK_OK;
}

int LivenessTracker::RunScreenCheck(InputImage* const* images, int count, unsigned char* pass) {
    screen_check_action = -1;
    screen_check_compare = -1.0f;
    const std::vector<vqZazEruvedav::ImageFrame> kept = parts.liveness->GetImageSample();
    // Nothing was kept to compare with, or nothing to look at.
    if (kept.empty() || kept[0].img.empty() || count <= 0) return TRACK_ERR_EMPTY;
    const cv::Mat& reference = kept[0].img;
    const cv::Rect referenceRect = kept[0].face_rect;
    *pass = 0;
    bool turnOk = true;
    float bestScore = -99999.0f;
    cv::Mat bestFace;
    cv::Rect bestRect;
    const bool logging = logOn && !runFolder.empty();
    const std::string info = JoinPath(runFolder, "Screen_info.txt");

    for (int i = 0; i < count; ++i) {
        cv::Rect rect;
        FaceAnalysis analysis;
        cv::Mat face;
        const int rc = pushScreen(*images[i], &rect, &analysis, &face);
        if (rc == TRACK_ERR_NO_FACE) continue;
        if (rc != TRACK_OK) {
            Console("ScreenCheck failed: " + std::to_string(rc));
            return rc;
        }
        const FaceQuality q = QualityFromAnalysis(analysis);
        const float pitchScore = 1 - (q.pitch / 40) * (q.pitch / 40);
        const float yawScore = 1 - (q.yaw / 40) * (q.yaw / 40);
        const float occScore = 1 - q.occlusion;
        const float score = (2 * yawScore + pitchScore + 4 * q.clarity + 3 * occScore) / 10;
        const int stage = images[i]->stage;
        if (logging && saveImages) {
            WriteJpeg(Format("%s/No%04d_Screen_%d_stage%d_score%.2f_pitch%.2f_yaw%.2f_clr%.2f_occu%.2f.jpg",
                             runFolder.c_str(), resetCount, i, stage, score, pitchScore, yawScore, q.clarity, occScore),
                      face);
        }
        if (score > bestScore) {
            bestFace = face;
            bestRect = rect;
            bestScore = score;
        }
        if ((stage == 2 && q.yaw < -18) || (stage == 4 && q.yaw > 18)) {
            turnOk = false;
            if (logging) {
                AppendToFile(info, std::to_string(i) + (stage == 2 ? ", left yaw:" : ", right yaw:") + Format("%g", q.yaw) +
                                       "\n");
            }
        }
    }
    const float similarity = parts.liveness->GetTwoFaceSimilarity(reference, bestFace, referenceRect, bestRect);
    screen_check_compare = similarity;
    screen_check_action = turnOk ? 1 : 0;
    if (similarity > 0.4f && turnOk) *pass = 1;
    if (logging) {
        auto rectText = [](const cv::Rect& r) {
            return std::to_string(r.x) + " " + std::to_string(r.y) + " " + std::to_string(r.width) + " " +
                   std::to_string(r.height);
        };
        AppendToFile(info, "best_face_rect: " + rectText(referenceRect) + "\n" + "best_face_screen_rect: " +
                               rectText(bestRect) + "\n" + "compare_score: " + Format("%g", similarity) + "\n");
    }
    return TRACK_OK;
}

}  // namespace tracer
