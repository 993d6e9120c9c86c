// The images kept during an attempt, and the best image's attack scores.
#include <cstring>

#include "console.h"
#include "liveness_tracker.h"

namespace tracer {

namespace {

using vqZazEruvedav::ImageFrame;

// Copies one kept image into the caller's sample; an empty image leaves
// the sample as it was.
void getLivingImage(LivenessTracker& t, LivingImageSample* sample, const ImageFrame& frame) {
    // The frame's size and face rectangle are logged before the emptiness check, so empty frames
    // are logged too.
    const cv::Mat& img = frame.img;
    if (t.logOn) {
        t.processLog.Line("GetLivingImage");
        t.processLog.Line("livingImageQue.img.rows" + std::to_string(img.rows));
        t.processLog.Line("livingImageQue.img.cols:" + std::to_string(img.cols));
        t.processLog.Line("livingImageQue.img.channels:" + std::to_string(img.channels()));
        t.processLog.Line("livingImageQue.face_rect.x:" + std::to_string(frame.face_rect.x));
        t.processLog.Line("livingImageQue.face_rect.y:" + std::to_string(frame.face_rect.y));
        t.processLog.Line("livingImageQue.face_rect.w:" + std::to_string(frame.face_rect.width));
        t.processLog.Line("livingImageQue.face_rect.h:" + std::to_string(frame.face_rect.height));
    }
    // Only a non-empty two-dimensional image is copied. In that case the caller's data must hold
    // at least rows times cols times elemSize bytes.
    if (img.empty() || img.rows <= 0 || img.cols <= 0 || img.dims != 2) return;
    const size_t rowBytes = static_cast<size_t>(img.cols) * img.elemSize();
    // Copied row by row because a Mat's rows can be padded or be a view into a larger image. The
    // sample gets tightly packed rows: 640 columns of three 8-bit channels give 1920 bytes per
    // row.
    for (int y = 0; y < img.rows; ++y) std::memcpy(sample->data + rowBytes * y, img.ptr(y), rowBytes);
    sample->width = img.cols;
    sample->height = img.rows;
    sample->channels = img.channels();
    // Pose fills three slots, with zero for any value the frame lacks.
    for (int i = 0; i < 3; ++i) sample->pose[i] = i < static_cast<int>(frame.pose.size()) ? frame.pose[i] : 0.0f;
    sample->stage = frame.stage;
    sample->timestamp = frame.timestamp;
    sample->keyPointCount = 9;
    if (t.logOn) t.processLog.Line("GetLivingImage end.");
}

void setRect(int32_t out[4], const cv::Rect& r) { out[0] = r.x, out[1] = r.y, out[2] = r.width, out[3] = r.height; }

}  // namespace

// type picks one of the four kept frames; type 0 also fills the quality fields and faceId from the
// best face.
int LivenessTracker::GetLivingImageSample(int type, LivingImageSample* sample) {
    std::vector<ImageFrame> frames = parts.liveness->GetImageSample();
    frames.resize(4);  // the class always keeps four; a short list reads as empty entries
    if (logOn) {
        std::string stages = "Stage List: ";
        for (int s : stageList) stages += std::to_string(s) + " ";
        logLine(stages);
        logLine("vqGetLivingImageSample");
        logLine("livingImageQue size:" + std::to_string(frames.size()));
    }
    // The range check comes after the log, so a bad type is still logged, and nothing in the
    // sample is touched.
    if (type < 0 || type > 3) return TRACK_ERR_EMPTY;
    const ImageFrame& frame = frames[type];
    // Pixels are copied only when the caller supplied a buffer, but faceRect is always filled,
    // even for an entry added by the resize.
    if (sample->data != nullptr) getLivingImage(*this, sample, frame);
    setRect(sample->faceRect, frame.face_rect);
    if (type == 0) {
        // Quality comes from best, not from the chosen frame; the source field sunglass maps to
        // sunglasses.
        const vqZazEruvedav::FaceResult& b = best.quality;
        FaceQuality& q = sample->quality;
        q.faceConfidence = b.faceConfidence;
        q.clarity = b.clarity;
        q.brightness = b.brightness;
        q.yaw = b.yaw;
        q.pitch = b.pitch;
        q.roll = b.roll;
        q.mouthOpening = b.mouthOpening;
        q.leftEyeOpening = b.leftEyeOpening;
        q.rightEyeOpening = b.rightEyeOpening;
        q.glasses = b.glasses;
        q.sunglasses = b.sunglass;
        q.skin = b.skin;
        q.mask = b.mask;
        q.occlusion = b.occlusion;
        sample->faceId = best.faceId;
    }
    return TRACK_OK;
}

int LivenessTracker::VerifyBestImg(float* confidence) {
    const int rc = parts.liveness->VerifyBestImg();
    const vqZazEruvedav::LivenessAttackScores a = parts.liveness->GetAttackScore();
    // Scores and thresholds share one order: video, paper, border, mask, card, mask3d, the same
    // order as the six log lines below.
    const float s[6] = {a.video, a.paper, a.border, a.mask, a.card, a.mask3d};
    float t[6];
    AttackThresholds(param.liveness_config, t);
    if (logOn) {
        Console(Format("video_thres : %g, video_score : %g", t[0], s[0]));
        Console(Format("paper_thres : %g, paper_score : %g", t[1], s[1]));
        Console(Format("border_thres: %g, border_score: %g", t[2], s[2]));
        Console(Format("mask_thres  : %g, mask_score  : %g", t[3], s[3]));
        Console(Format("card_thres  : %g, card_score  : %g", t[4], s[4]));
        Console(Format("mask3d_thres: %g, mask3d_score: %g", t[5], s[5]));
    }
    const float c = AttackConfidence(s, t);
    *confidence = c;
    if (logOn && !runFolder.empty()) {
        // result is 1 when the confidence is below 0.5 and 0 otherwise; the same value begins the
        // saved image's name.
        const int flag = c < 0.5f ? 1 : 0;
        std::string line = Format(
            "[rect: %d %d %d %d, result: %d, video: %.8f, paper: %.8f, border: %.8f, mask: %.8f, card: %.8f, "
            "mask3d: %.8f, liveness_confidence: %.5f]",
            lastFaceRect.x, lastFaceRect.y, lastFaceRect.width, lastFaceRect.height, flag, s[0], s[1], s[2], s[3],
            s[4], s[5], c);
        // The line is capped at 511 characters before the image path is added, so the path itself
        // is never cut.
        if (line.size() > 511) line.resize(511);
        if (saveImages) {
            const std::vector<ImageFrame> frames = parts.liveness->GetImageSample();
            if (!frames.empty() && !frames[0].img.empty()) {
                // Example: runFolder R, flag 1, resetCount 7, timestamp 1234 and stage blink give
                // R/Code1_No0007_best_001234_blink.jpg.
                const std::string name = Format("%s/Code%d_No%04d_%s_%06ld_%s%s", runFolder.c_str(), flag, resetCount,
                                                "best", static_cast<long>(frames[0].timestamp), stageName.c_str(), ".jpg");
                if (WriteJpeg(name, frames[0].img)) line += ", imagePath: " + name;
            }
        }
        // One line is appended per verification whether or not the image was written; the image
        // path appears only after a successful write.
        AppendToFile(JoinPath(runFolder, "Attack_info.txt"), line + "\n");
    }
    // The liveness part's return code passes through unchanged; the logging above never alters it.
    return rc;
}

}  // namespace tracer
