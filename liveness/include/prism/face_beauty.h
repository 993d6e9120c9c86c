#pragma once
// Face beauty: retouches video frames. The face lift slims the face contour
// (its "better" variant also enlarges the eyes) and is placed by landmarks
// the caller gives with each frame; whitening (two variants) and skin
// smoothing work on the whole frame. Between frames the object keeps the
// last face rectangle and landmarks and a short face-missing history, to
// smooth the face over time, reuse it on skipped frames, and hold the face
// operations back while the face is unstable.
//
// One object serves one thread at a time; it takes no lock.

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "prism/detector_image_format.h"

enum FaceBeautyErrCode {
    FACE_BEAUTY_OK = 26160000,
    FACE_BEAUTY_ERR_NO_OBJECT = 26160002,         // no object, no input or output record
    FACE_BEAUTY_ERR_INPUT = 26160003,             // unusable input image
    FACE_BEAUTY_ERR_RENDER = 26160004,            // the retouching itself failed
    FACE_BEAUTY_ERR_LANDMARK_COUNT = 26160005,    // frame written without face operations
    FACE_BEAUTY_ERR_LANDMARK_OUTSIDE = 26160006,  // frame written without face operations
    FACE_BEAUTY_ERR_REQUEST = 26160007,       // output format, or face operations without landmarks
    FACE_BEAUTY_ERR_RECT_OUTSIDE = 26160008,  // frame written without face operations
    FACE_BEAUTY_ERR_FACE_MISSING = 26160013,  // frame written without face operations
};

// Bits of beauty_op.
enum FaceBeautyOp {
    BEAUTY_FACE_LIFT = 1,
    BEAUTY_SKIN_SMOOTH = 2,
    BEAUTY_WHITEN = 4,
    BEAUTY_FACE_LIFT_BETTER = 8,  // lift with eye enlargement; ignored with BEAUTY_FACE_LIFT
    BEAUTY_WHITEN_BETTER = 16,    // tone curve and colour table; ignored with BEAUTY_WHITEN
};

struct FaceBeautyParam {
    float face_lift_intensity = 1.0f;         // 0 to 2
    float smooth_intensity = 1.0f;            // 0 to 2
    float whiten_intensity = 1.0f;            // 0 to 2
    uint8_t use_prepared_rect = 0;            // the caller gives a face rectangle
    uint8_t use_prepared_landmarks = 0;       // the caller gives landmarks (needed for the lift)
    int32_t landmarks_num = 9;                // 9 or 68
    int32_t s_frame_skip_num = 1;             // take the caller's face every n-th frame
    int32_t s_no_face_frame_storage_len = 9;  // frames a missing face holds the lift back
    float s_smooth_landmarks_ratio = 0.7f;    // weight of the previous landmarks, 0 to 1
    uint8_t draw_rect_and_landmarks = 0;      // mark the face in the output
};

// A frame to retouch; the caller owns it.
struct BeautyInput {
    const unsigned char* data = nullptr;  // pixels, or the encoded file
    int32_t length = 0;                   // bytes at data
    int32_t width = 0;
    int32_t height = 0;
    int32_t input_format = DETECTOR_IMAGE_BGR24;   // DetectorImageFormat 0 to 6
    int32_t output_format = DETECTOR_IMAGE_BGR24;  // BGR24 or I420
    // The face rectangle, read with use_prepared_rect.
    int32_t rect_x = 0;
    int32_t rect_y = 0;
    int32_t rect_width = 0;
    int32_t rect_height = 0;
    // landmarks_num x coordinates, then as many y coordinates; read with
    // use_prepared_landmarks.
    std::vector<float> landmarks;
};

// The caller's buffer for the retouched frame: width x height x 3 bytes for
// BGR24, width x height x 3/2 for I420. For I420 the height written is 3/2
// of the frame's and channels is 1.
struct BeautyOutput {
    unsigned char* data = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int32_t channels = 0;
};

// Curve k (54 of them) maps a byte through a logarithmic brightening of
// strength 1 + 0.075 k; curve 0 is the identity.
struct WhitenCurves {
    static constexpr int kCount = 54;
    WhitenCurves();
    std::vector<std::array<int32_t, 256>> curves;
    std::vector<float> strengths;
};

struct SmoothWorkspace;

class FaceBeauty {
public:
    FaceBeauty();
    virtual ~FaceBeauty();
    FaceBeauty(const FaceBeauty&) = delete;
    FaceBeauty& operator=(const FaceBeauty&) = delete;

    // 0 when every field lies in its range (all are taken), 1 otherwise
    // (nothing changes). The frame histories are kept.
    int SetParam(const FaceBeautyParam* param);
    const FaceBeautyParam& Param() const { return param_; }
    const WhitenCurves& Curves() const { return curves_; }

    // The image operations, each in place on an 8-bit BGR image. The lift
    // takes a landmark vector of n x then n y values (n = 9 or 68).
    virtual void FaceLift(cv::Mat& image, const std::vector<float>& landmarks, bool better,
                          float intensity);
    virtual void Whiten(cv::Mat& image);
    virtual void WhitenBetter(cv::Mat& image);
    // Skin smoothing at the level of smooth_intensity.
    virtual void Smooth(cv::Mat& image);

private:
    friend int FaceBeautyProcess(FaceBeauty*, const BeautyInput*, BeautyOutput*, int);
    int Process(const BeautyInput& input, BeautyOutput& output, int op);
    // Retouches one frame and writes it out; false when that failed.
    bool Render(cv::Mat& image, const std::vector<cv::Rect>& rects,
                const std::vector<std::vector<float>>& landmarks, int op, bool faceAllowed,
                int outputFormat, BeautyOutput& output);
    // Renders without a face; code on success, FACE_BEAUTY_ERR_RENDER else.
    int RenderWithoutFace(cv::Mat& image, int op, int outputFormat, BeautyOutput& output, int code);
    std::vector<float> NoLandmarks() const;

    FaceBeautyParam param_;
    int frame_counter_ = 0;
    std::deque<cv::Rect> rect_history_;
    std::deque<std::vector<float>> landmark_history_;
    std::deque<int> no_face_history_;  // 1 for a frame whose face was missing
    WhitenCurves curves_;
    std::unique_ptr<SmoothWorkspace> smooth_workspace_;
};

// Retouches one frame with the operations of beauty_op (FaceBeautyOp bits)
// into the caller's output buffer. Returns a FaceBeautyErrCode.
int FaceBeautyProcess(FaceBeauty* beauty, const BeautyInput* input, BeautyOutput* output,
                      int beauty_op);
