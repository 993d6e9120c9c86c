#include "tracer_scene.h"

#include <opencv2/imgproc.hpp>

namespace tracer_scene {

namespace {

const cv::Rect kFace(200, 120, 240, 240);
const cv::Scalar kSkin(235, 235, 235);

cv::Scalar scaled(const cv::Scalar& c, float k) { return cv::Scalar(c[0] * k, c[1] * k, c[2] * k); }

// Grey dots, fixed, that `shift` slides across the face.
const cv::Mat& texture() {
    static const cv::Mat t = [] {
        cv::Mat noise(256, 512, CV_8UC1);
        cv::RNG rng(23);
        rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
        cv::Mat blurred, signedTexture;
        cv::GaussianBlur(noise, blurred, cv::Size(0, 0), 2.0);
        blurred.convertTo(signedTexture, CV_16SC1, 2.0, -2.0 * 128);
        return signedTexture;
    }();
    return t;
}

}  // namespace

cv::Mat Draw(const Look& look) {
    cv::Mat img(480, 640, CV_8UC3, cv::Scalar::all(30));
    cv::rectangle(img, kFace, kSkin, cv::FILLED);
    const cv::Rect eyes(kFace.x + kFace.width / 8, kFace.y + kFace.height * 3 / 10, kFace.width * 3 / 4, kFace.height / 8);
    const cv::Rect mouth(kFace.x + kFace.width / 4, kFace.y + kFace.height * 7 / 10, kFace.width / 2, kFace.height / 8);
    cv::rectangle(img, eyes, scaled(kSkin, look.eyes), cv::FILLED);
    cv::rectangle(img, mouth, scaled(kSkin, look.mouth), cv::FILLED);
    const cv::Mat& t = texture();
    for (int y = kFace.y; y < kFace.y + kFace.height; ++y) {
        const short* row = t.ptr<short>((y - kFace.y) % t.rows);
        cv::Vec3b* px = img.ptr<cv::Vec3b>(y);
        for (int x = kFace.x; x < kFace.x + kFace.width; ++x) {
            const int d = row[((x - kFace.x - look.shift) % t.cols + t.cols) % t.cols];
            for (int c = 0; c < 3; ++c) px[x][c] = cv::saturate_cast<uchar>(px[x][c] + d);
        }
    }
    return img;
}

std::vector<Look> StageScript(int stage, int frames) {
    std::vector<Look> script;
    const int n = frames > 0 ? frames : 24;
    for (int i = 0; i < n; ++i) {
        Look l;
        const float phase = static_cast<float>(i) / n;
        switch (stage) {
            case 8:  // blink in the middle of the stage
                l.eyes = phase >= 0.3f && phase < 0.5f ? 0.2f : 1.0f;
                break;
            case 16:
            case 128:  // open the mouth, or talk
                l.mouth = phase >= 0.3f && phase < 0.6f ? 1.0f : 0.2f;
                break;
            case 2:  // the texture slides as the head turns
            case 4:
            case 256:
                l.shift = static_cast<int>((stage == 4 ? -1 : 1) * 4 * i);
                break;
            case 512: {  // the screen cycles through colours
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
