// track-demo: shows the multi-face tracker and the face beauty of Prism on
// generated pictures.
//
//   track-demo track         20 frames of two moving textured faces; prints
//                            each frame's ids and track events
//   track-demo beauty DIR    a drawn face with its 9 landmarks; writes
//                            before.png and one picture per operation to DIR

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "prism/face_beauty.h"
#include "prism/face_tracker.h"
#include "prism/prism_codes.h"
#include "vqtool/plain_args.h"

namespace {

// Prints the usage text to the given stream and hands back the status, so each caller can return
// it at once: stdout with 0 for help, stderr with 2 for bad arguments.
int Usage(FILE* to, int status) {
    std::fprintf(to,
                 "usage: track-demo track        20 generated frames: ids and track events per frame\n"
                 "       track-demo beauty DIR   before/after PNGs of lift, whitening and smoothing\n");
    return status;
}

// ------------------------------------------------------------------ tracking

// Smooth noise tinted towards one colour, so that each face has its own
// colours and texture for the tracker to follow.
cv::Mat Texture(cv::Size size, unsigned seed, const cv::Scalar& tint) {
    // Every channel gets uniform noise from 0 to 255, then a blur with sigma 1.5 (the kernel size
    // follows from sigma because the size is 0x0), then an even mix with a flat tint. A noise
    // value of 200 against a tint of 40 becomes 120. The same seed always gives the same pixels,
    // so a face looks the same in every frame.
    cv::Mat noise(size, CV_8UC3);
    cv::RNG rng(seed);
    rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
    cv::GaussianBlur(noise, noise, cv::Size(0, 0), 1.5);
    cv::Mat tinted;
    cv::addWeighted(noise, 0.5, cv::Mat(size, CV_8UC3, tint), 0.5, 0, tinted);
    return tinted;
}

// A square of side pixels that moves by step each frame, starting at start, and is in the picture
// from frame first to frame last.
struct MovingFace {
    const char* name;
    unsigned seed;
    cv::Scalar tint;
    int first, last;  // frames (from 1) in which it is in the picture
    cv::Point start, step;
    int side;
    cv::Rect At(int frame) const {
        // k counts the frames since the face appeared, so At(first) is start. For face A at frame
        // 5, k is 4 and the box is (46,64) 64x64. For face B at frame 20, k is 12 and the box is
        // (196,56) 56x56.
        const int k = frame - first;
        return cv::Rect(start + k * step, cv::Size(side, side));
    }
};

std::string Box(const TrackResult& r) {
    return "(" + std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) +
           "x" + std::to_string(r.height) + ")";
}

// Any state other than created or removed is printed as kept.
const char* EventName(int state) {
    switch (state) {
        case TRACK_CREATED:
            return "created";
        case TRACK_REMOVED:
            return "removed";
        default:
            return "kept";
    }
}

int RunTracking() {
    const cv::Size size(320, 240);
    // Drawn once and cloned for each frame, so the faces of one frame never show in the next.
    const cv::Mat background = Texture(size, 99, cv::Scalar(128, 128, 128));
    // Face B only appears at frame 8, so the tracker sees a second face arrive while A is already
    // followed. Both stay until frame 20.
    const MovingFace faces[] = {
        {"A", 1, cv::Scalar(40, 40, 220), 1, 20, {30, 60}, {4, 1}, 64},
        {"B", 2, cv::Scalar(60, 200, 40), 8, 20, {220, 20}, {-2, 3}, 56},
    };
    FaceTracker tracker;
    for (int frame = 1; frame <= 20; ++frame) {
        cv::Mat picture = background.clone();
        std::vector<cv::Rect> boxes;
        for (const MovingFace& f : faces) {
            // A face outside its frames is neither drawn nor passed as a box.
            if (frame < f.first || frame > f.last) continue;
            const cv::Rect box = f.At(frame);
            // The face's own seed redraws the same texture at the new place. copyTo writes into
            // the picture through the box's region.
            Texture(box.size(), f.seed, f.tint).copyTo(picture(box));
            boxes.push_back(box);
        }
        std::vector<TrackResult> results;
        std::vector<TrackEvent> events;
        // The tracker gets the picture and the boxes drawn this frame, and fills results and
        // events. A refusal ends the run with status 1.
        if (!tracker.DoTracking(picture, boxes, results, events)) {
            std::fprintf(stderr, "frame %d: the tracker refused the frame\n", frame);
            return 1;
        }
        std::string line = "frame " + std::to_string(frame) + ":";
        for (const TrackResult& r : results)
            line += " id " + std::to_string(r.id) + " " + Box(r) + ";";
        if (results.empty()) line += " no face;";
        line += " events:";
        for (const TrackEvent& e : events)
            line += " " + std::to_string(e.track_id) + " " + EventName(e.state);
        if (events.empty()) line += " none";
        std::printf("%s\n", line.c_str());
    }
    return 0;
}

// -------------------------------------------------------------------- beauty

// A cartoon face on a plain background, with some noise on the skin for the
// smoothing to take away. Landmarks: nose tip, the four eye corners, the
// mouth corners, the middle of the upper and of the lower lip.
cv::Mat DrawFace(std::vector<float>& landmarks) {
    // The skin is a filled ellipse of radius 92x118 around (160,165) on a 320x320 background.
    cv::Mat image(320, 320, CV_8UC3, cv::Scalar(200, 190, 170));
    const cv::Point centre(160, 165);
    cv::ellipse(image, centre, cv::Size(92, 118), 0, 0, 360, cv::Scalar(150, 175, 215), cv::FILLED);
    cv::Mat noise(image.size(), CV_8UC3);
    cv::RNG rng(7);
    rng.fill(noise, cv::RNG::NORMAL, 0, 9);
    // The mask is the same ellipse as the skin, so the noise is added only there (cv::add
    // saturates at 255) and copied back only there.
    cv::Mat skin(image.size(), CV_8UC1, cv::Scalar(0));
    cv::ellipse(skin, centre, cv::Size(92, 118), 0, 0, 360, cv::Scalar(255), cv::FILLED);
    cv::Mat noisy;
    cv::add(image, noise, noisy, skin, CV_8UC3);
    noisy.copyTo(image, skin);

    // In order: nose tip, the left eye's corners (1, 2), the right eye's corners (3, 4), the mouth
    // corners (5, 6), then the upper and lower lip (7, 8).
    const cv::Point2f points[9] = {{160, 180}, {110, 135}, {140, 135}, {180, 135}, {210, 135},
                                   {130, 222}, {190, 222}, {160, 214}, {160, 232}};
    for (int eye = 0; eye < 2; ++eye) {
        // The eye centre is the middle of its two corners. Eye 0: ((110+140)/2, 135) = (125,135).
        // Eye 1: (195,135).
        const cv::Point2f c = (points[1 + 2 * eye] + points[2 + 2 * eye]) * 0.5f;
        cv::ellipse(image, c, cv::Size(16, 8), 0, 0, 360, cv::Scalar(250, 250, 250), cv::FILLED);
        cv::circle(image, c, 6, cv::Scalar(60, 40, 30), cv::FILLED);
        // The brow is the upper half of an ellipse (angles 180 to 360), 16 pixels above the eye
        // centre.
        cv::ellipse(image, c - cv::Point2f(0, 16), cv::Size(20, 5), 0, 180, 360,
                    cv::Scalar(40, 50, 70), 3);
    }
    cv::line(image, cv::Point(160, 140), points[0], cv::Scalar(110, 130, 170), 2);
    cv::ellipse(image, cv::Point(160, 223), cv::Size(30, 9), 0, 0, 360, cv::Scalar(80, 80, 190),
                cv::FILLED);

    // All nine x values come first, then all nine y values. So landmarks[0] is 160 and
    // landmarks[9] is 180, the nose tip.
    landmarks.assign(18, 0.f);
    for (int i = 0; i < 9; ++i) {
        landmarks[i] = points[i].x;
        landmarks[i + 9] = points[i].y;
    }
    return image;
}

bool MakeFolder(const std::string& dir) {
    if (mkdir(dir.c_str(), 0755) == 0 || errno == EEXIST) return true;
    std::fprintf(stderr, "cannot create %s: %s\n", dir.c_str(), std::strerror(errno));
    return false;
}

int RunBeauty(const std::string& dir) {
    if (!MakeFolder(dir)) return 1;
    std::vector<float> landmarks;
    const cv::Mat face = DrawFace(landmarks);
    // before.png is the face before any operation. Each result below is compared against this same
    // image.
    if (!cv::imwrite(dir + "/before.png", face)) {
        std::fprintf(stderr, "cannot write %s/before.png\n", dir.c_str());
        return 1;
    }
    std::printf("before.png\n");

    struct Operation {
        const char* file;
        int op;
    };
    const Operation operations[] = {
        {"lift.png", BEAUTY_FACE_LIFT},     {"lift-better.png", BEAUTY_FACE_LIFT_BETTER},
        {"whiten.png", BEAUTY_WHITEN},      {"whiten-better.png", BEAUTY_WHITEN_BETTER},
        {"smooth.png", BEAUTY_SKIN_SMOOTH},
    };
    for (const Operation& o : operations) {
        // A fresh object per picture: each shows one operation on its own,
        // at the strongest setting.
        FaceBeauty beauty;
        // All three intensities are set to 2 whichever operation runs. Only o.op, passed to
        // FaceBeautyProcess, chooses what is done.
        FaceBeautyParam param = beauty.Param();
        param.face_lift_intensity = 2.f;
        param.whiten_intensity = 2.f;
        param.smooth_intensity = 2.f;
        param.use_prepared_landmarks = 1;
        beauty.SetParam(&param);

        BeautyInput in;
        in.data = face.data;
        // The whole BGR buffer: 320 * 320 * 3 = 307200 bytes.
        in.length = static_cast<int32_t>(face.total() * face.elemSize());
        in.width = face.cols;
        in.height = face.rows;
        in.input_format = DETECTOR_IMAGE_BGR24;
        in.output_format = DETECTOR_IMAGE_BGR24;
        in.landmarks = landmarks;
        // after has the face's size and type. out.data points into it, so the result lands
        // directly in the picture that is written.
        cv::Mat after(face.size(), CV_8UC3);
        BeautyOutput out;
        out.data = after.data;
        const int code = FaceBeautyProcess(&beauty, &in, &out, o.op);
        if (code != FACE_BEAUTY_OK) {
            std::fprintf(stderr, "%s: face beauty answered %d (%s)\n", o.file, code, prism_code_text(code));
            return 1;
        }
        const std::string path = dir + "/" + o.file;
        if (!cv::imwrite(path, after)) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
        // The L1 norm sums the absolute differences over every channel. Dividing by pixels times 3
        // gives the mean. A sum of 307200 over 102400 pixels prints 1.00.
        std::printf("%s: mean change %.2f per channel\n", o.file,
                    cv::norm(after, face, cv::NORM_L1) / static_cast<double>(face.total() * 3));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0))
        return Usage(stdout, 0);
    // The folder beauty writes into is not an option mistyped.
    if (vqtool::SayFirstOption(argc, argv, "track-demo")) return Usage(stderr, 2);
    // The counts are exact: track takes nothing more, and beauty takes exactly one folder.
    // Anything else falls through to the usage text.
    if (argc == 2 && std::strcmp(argv[1], "track") == 0) return RunTracking();
    if (argc == 3 && std::strcmp(argv[1], "beauty") == 0) return RunBeauty(argv[2]);
    return Usage(stderr, 2);
}
