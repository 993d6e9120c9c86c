#include "tracer_scene.h"

#include <opencv2/imgproc.hpp>

namespace tracer_scene {

namespace {

// 112 pixels, on the grid of four: 28 pixels in the detection image.
const cv::Rect kFace(264, 184, 112, 112);
const cv::Vec3b kSkin(190, 215, 235);

// The face's colour on the pixels the detection image samples, black on
// the others.
void sampledOnly(cv::Mat& img, const cv::Rect& area) {
    for (int y = area.y; y < area.y + area.height; ++y) {
        cv::Vec3b* row = img.ptr<cv::Vec3b>(y);
        for (int x = area.x; x < area.x + area.width; ++x) {
            const bool sampled = (x % 4 == 1 || x % 4 == 2) && (y % 4 == 1 || y % 4 == 2);
            row[x] = sampled ? kSkin : cv::Vec3b(0, 0, 0);
        }
    }
}

}  // namespace

const std::vector<Setting>& SceneParams() {
    static const std::vector<Setting> params = {{"perfmonLevel", 1}, {"min_face", 60}};
    return params;
}

cv::Mat Draw(const Look& look) {
    // The upper half of the background is light enough to count as lit.
    cv::Mat img(480, 640, CV_8UC3, cv::Scalar::all(40));
    img(cv::Rect(0, 0, 640, 240)).setTo(cv::Scalar::all(100));
    img(kFace).setTo(cv::Scalar(kSkin[0], kSkin[1], kSkin[2]));
    // The detector's face box starts a little below the drawn face's top:
    // the halves split where the box does.
    const int split = 66;
    const cv::Rect upper(kFace.x, kFace.y, kFace.width, split);
    const cv::Rect lower(kFace.x, kFace.y + split, kFace.width, kFace.height - split);
    if (!look.eyesOpen) sampledOnly(img, upper);
    if (!look.mouthOpen) sampledOnly(img, lower);
    return img;
}

std::vector<Look> StageScript(int stage, int frames) {
    std::vector<Look> script;
    const int n = frames > 0 ? frames : 24;
    for (int i = 0; i < n; ++i) {
        Look l;
        const float phase = static_cast<float>(i) / n;
        switch (stage) {
            case 8: l.eyesOpen = !(phase >= 0.25f && phase < 0.45f); break;
            case 16:
            case 128: l.mouthOpen = phase >= 0.3f && phase < 0.6f; break;
            case 512: {
                static const int kColours[4][3] = {{255, 255, 255}, {239, 11, 10}, {58, 41, 227}, {40, 86, 7}};
                const int* c = kColours[(i / 6) % 4];
                l.lightR = c[0], l.lightG = c[1], l.lightB = c[2];
                break;
            }
            default: break;
        }
        script.push_back(l);
    }
    return script;
}

}  // namespace tracer_scene
