/*
 * Draws the synthetic face frames the liveness tests push: a plain background, a face ellipse
 * whose upper and lower halves are shaded by the scene's eye and mouth values, and a fixed noise
 * texture that `shift` slides sideways. SceneKeyPoints moves its nine points by the same shift, so
 * the texture and the points move together. FrontalQuality is the quality record that goes with
 * each frame.
 */
#include "gesture_scene.h"

#include <algorithm>

#include <opencv2/imgproc.hpp>

namespace gesture_scene {

namespace {

// A fixed texture of grey dots, wider than any face, that `shift` slides.
const cv::Mat& texture() {
    // Built once with a fixed seed, so every run and every frame sees the same dots.
    static const cv::Mat t = [] {
        cv::Mat noise(512, 1024, CV_8UC1);
        cv::RNG rng(21);
        rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
        cv::Mat blurred;
        cv::GaussianBlur(noise, blurred, cv::Size(0, 0), 2.0);
        cv::Mat signedTexture;
        // Maps each blurred value v to 3*v - 384, centred on zero: 128 adds nothing, 0 subtracts
        // 384, 255 adds 381.
        blurred.convertTo(signedTexture, CV_16SC1, 3.0, -3.0 * 128);
        return signedTexture;
    }();
    return t;
}

cv::Scalar scaled(const cv::Scalar& c, float k) { return cv::Scalar(c[0] * k, c[1] * k, c[2] * k); }

}  // namespace

cv::Mat DrawScene(const Scene& s) {
    cv::Mat img(s.size, CV_8UC3, cv::Scalar::all(s.background));
    const cv::Rect& f = s.face;
    const cv::Point centre(f.x + f.width / 2, f.y + f.height / 2);
    cv::ellipse(img, centre, cv::Size(f.width * 6 / 10, f.height * 6 / 10), 0, 0, 360, scaled(s.skin, 0.8f),
                cv::FILLED);
    const int half = f.height / 2;
    cv::rectangle(img, cv::Rect(f.x, f.y, f.width, half), scaled(s.skin, s.eyes), cv::FILLED);
    cv::rectangle(img, cv::Rect(f.x, f.y + half, f.width, f.height - half), scaled(s.skin, s.mouth), cv::FILLED);

    // The texture, added on the face's box and clipped to the picture.
    const cv::Rect box = cv::Rect(f.x - f.width / 10, f.y - f.height / 10, f.width * 12 / 10, f.height * 12 / 10) &
                         cv::Rect(0, 0, img.cols, img.rows);
    const cv::Mat& t = texture();
    for (int y = box.y; y < box.y + box.height; ++y) {
        const short* row = t.ptr<short>((y - box.y) % t.rows);
        cv::Vec3b* px = img.ptr<cv::Vec3b>(y);
        for (int x = box.x; x < box.x + box.width; ++x) {
            // The double modulo keeps the index in range for any shift. With shift 5 at the box's
            // left edge, (0 - 5) % 1024 is -5, plus 1024 gives 1019.
            const int tx = ((x - box.x - s.shift) % t.cols + t.cols) % t.cols;
            const int d = row[tx];
            // saturate_cast clamps the sum to 0..255 instead of letting it wrap.
            for (int c = 0; c < 3; ++c) px[x][c] = cv::saturate_cast<uchar>(px[x][c] + d);
        }
    }
    return img;
}

std::vector<float> SceneKeyPoints(const Scene& s) {
    const float x = static_cast<float>(s.face.x + s.shift), y = static_cast<float>(s.face.y);
    const float w = static_cast<float>(s.face.width), h = static_cast<float>(s.face.height);
    // The result holds 18 floats: all nine x values first, then the nine y values. Only x follows
    // the shift.
    const float px[9] = {x + 0.5f * w, x + 0.2f * w, x + 0.4f * w, x + 0.6f * w, x + 0.8f * w,
                         x + 0.3f * w, x + 0.7f * w, x + 0.5f * w, x + 0.5f * w};
    const float py[9] = {y + 0.55f * h, y + 0.35f * h, y + 0.35f * h, y + 0.35f * h, y + 0.35f * h,
                         y + 0.78f * h, y + 0.78f * h, y + 0.72f * h, y + 0.84f * h};
    std::vector<float> points(px, px + 9);
    points.insert(points.end(), py, py + 9);
    return points;
}

vqZazEruvedav::FaceResult FrontalQuality() {
    // Value-initialised, so any field not set below stays zero.
    vqZazEruvedav::FaceResult q{};
    q.clarity = 0.9f;
    q.brightness = 0.6f;
    q.skin = 0.9f;
    q.occlusion = 0.1f;
    q.mouthOpening = 0.1f;
    q.leftEyeOpening = q.rightEyeOpening = 0.9f;
    q.faceConfidence = 0.99f;
    return q;
}

}  // namespace gesture_scene
