// One pushed frame: the frame analysis, then the motion analysis of the
// current stage, then the log line.
#include "liveness_context.h"

namespace vqZazEruvedav {

// Each stage family logs its own fields; up and down leave out the best score, and any stage not
// listed gives an empty line.
std::string BuildLivenessLogLine(const std::string& stage, const FrameAnalyzer& f) {
    const FaceResult& q = f.face;
    if (stage == "prepare" || stage == "light")
        return BoundedFormat("skin:%.2f pose:%.1f %.1f %.1f brightness:%.2f eye:%.2f %.2f mouth:%.2f", q.skin, q.pitch,
                             q.yaw, q.roll, q.brightness, q.leftEyeOpening, q.rightEyeOpening, q.mouthOpening);
    if (stage == "eye")
        return BoundedFormat("skin:%.2f pose:%.1f %.1f eye:%.2f %.2f mouth:%.2f best:%.3f", q.skin, q.pitch, q.yaw,
                             q.leftEyeOpening, q.rightEyeOpening, q.mouthOpening, f.bestScore);
    if (stage == "mouth" || stage == "talk")
        return BoundedFormat("skin:%.2f pose:%.1f %.1f mouth:%.2f best:%.3f", q.skin, q.pitch, q.yaw, q.mouthOpening,
                             f.bestScore);
    if (stage == "left" || stage == "right" || stage == "headshake")
        return BoundedFormat("skin:%.2f pose:%.1f %.1f %.1f clarity:%.3f mouth:%.2f best:%.3f", q.skin, q.pitch, q.yaw,
                             q.roll, q.clarity, q.mouthOpening, f.bestScore);
    if (stage == "up" || stage == "down")
        return BoundedFormat("skin:%.2f pose:%.1f %.1f %.1f mouth:%.2f", q.skin, q.pitch, q.yaw, q.roll,
                             q.mouthOpening);
    return std::string();
}

void ProcessLivenessFrame(LivenessContext& context, const cv::Mat& img, const cv::Rect& face,
                          const std::vector<float>& keyPoints, const FaceResult& quality, double timeMs, int lightR,
                          int lightG, int lightB, float lightValue) {
    // These are references, so the analysis writes straight into the context's state.
    FrameAnalyzer& f = context.frame;
    MotionAnalyzer& m = context.motion;
    // Without zero-action mode the prepare stage picks no samples: its
    // decision seeds them once the face is ready.
    const bool selectSamples = context.stage != "prepare" || context.settings.zero_action;
    // Frame analysis comes first, because the gates, tracks and flow below all read the face
    // values, time and grey image it has just written.
    f.AnalyzeFrame(img, face, keyPoints, quality, timeMs, lightR, lightG, lightB, lightValue, selectSamples);
    // prepare and light only feed their quality gate and the still flow; every other stage goes to
    // UpdateMotion, which picks its tracks by name.
    if (context.stage == "prepare") {
        m.UpdatePrepareGate(f);
        m.TrackFlowStill(f);
    } else if (context.stage == "light") {
        m.UpdateLightGate(f);
        m.TrackFlowStill(f);
    } else {
        m.UpdateMotion(f, context.stage);
    }
    // The time is printed rounded to eight places; for example, 1234.6 ms prints as 00001235 and
    // -1 prints as -0000001.
    if (context.logging)
        context.logLine = BoundedFormat("[%s %08.0f] %s", context.stage.c_str(), timeMs,
                                        BuildLivenessLogLine(context.stage, f).c_str());
}

}  // namespace vqZazEruvedav
