// Recognition features and face beautification of the liveness engine.

#include "engine/liveness_engine.h"

namespace varnoq_frontend_detect_liveness_module {

namespace {

constexpr int kBeautyLandmarkValues = 18;  // nine points, x values then y values

}  // namespace

// *length is the room in feature on entry and the number of bytes the recognizer wrote on return;
// it stays unchanged on failure. type is only checked to be 1 or 2 and is not passed to the
// recognizer. Only 8-bit images are accepted.
int CLivenessEngine::FaceFeature(const cv::Mat* face, void* feature, int* length, int type) {
    if (!config_.open_face_recog_detector) return LIVENESS_ERR_HANDLE;
    if (type != 1 && type != 2) return LIVENESS_ERR_ARGUMENT;
    if (!face || face->empty() || face->depth() != CV_8U || !feature || !length || *length < 0)
        return LIVENESS_ERR_ARGUMENT;
    const auto start = Clock::now();
    // The recognizer gets a bare pointer with columns, rows and channels but no row step, so a
    // matrix that is not continuous is cloned into one buffer.
    const cv::Mat image = face->isContinuous() ? *face : face->clone();
    unsigned bytes = static_cast<unsigned>(*length);
    {
        std::lock_guard<std::mutex> guard(recognizer_.lock);
        if (!recognizer_.object) return LIVENESS_ERR_HANDLE;
        // Any result other than kRecogOk becomes LIVENESS_ERR_FEATURE.
        if (recognizer_.object->Feature(image.data, 1, image.cols, image.rows, image.channels(), feature, &bytes) !=
            kRecogOk)
            return LIVENESS_ERR_FEATURE;
    }
    *length = static_cast<int>(bytes);
    if (config_.save_log) time_log_.line() << "  time FaceFeature:" << ElapsedMs(start);
    return LIVENESS_OK;
}

int CLivenessEngine::CompareFeature(const void* a, int length_a, int count_a, const void* b, int length_b,
                                    int count_b, float* score) {
    if (!config_.open_face_recog_detector) return LIVENESS_ERR_HANDLE;
    // The feature counts are passed on without checks. The lengths are cast to unsigned only after
    // they are known to be non-negative.
    if (!a || !b || !score || length_a < 0 || length_b < 0) return LIVENESS_ERR_ARGUMENT;
    std::lock_guard<std::mutex> guard(recognizer_.lock);
    if (!recognizer_.object) return LIVENESS_ERR_HANDLE;
    if (recognizer_.object->MatchScore(a, static_cast<unsigned>(length_a), count_a, b, static_cast<unsigned>(length_b),
                                       count_b, score) != kRecogOk)
        return LIVENESS_ERR_FEATURE;
    return LIVENESS_OK;
}

int CLivenessEngine::GetFaceBeauty(cv::Mat* output, std::vector<cv::Rect> faces,
                                   std::vector<std::vector<float>> landmarks, const cv::Mat& image,
                                   const DetectorParam& param) {
    if (!output || image.empty() || image.depth() != CV_8U || (image.channels() != 1 && image.channels() != 3))
        return LIVENESS_ERR_ARGUMENT;
    const auto start = Clock::now();
    // The clone leaves the caller's image untouched and gives a continuous buffer, which the data
    // and length below rely on.
    const cv::Mat copy = image.clone();
    // The result is written straight into the output matrix: always eight-bit BGR, the size of the
    // input.
    output->create(copy.rows, copy.cols, CV_8UC3);

    BeautyInput input;
    input.data = copy.data;
    input.length = static_cast<int32_t>(copy.total() * copy.elemSize());
    input.width = copy.cols;
    input.height = copy.rows;
    input.input_format = copy.channels() == 1 ? DETECTOR_IMAGE_GRAY : DETECTOR_IMAGE_BGR24;
    input.output_format = DETECTOR_IMAGE_BGR24;
    // The record holds one face: after the loop, the last one.
    for (size_t i = 0; i < faces.size(); ++i) {
        input.rect_x = faces[i].x;
        input.rect_y = faces[i].y;
        input.rect_width = faces[i].width;
        input.rect_height = faces[i].height;
        // Without any landmarks, 18 zeros are sent. With fewer landmark sets than faces, a face
        // past the end gets an empty vector.
        input.landmarks = landmarks.empty() ? std::vector<float>(kBeautyLandmarkValues, 0.0f)
                                            : (i < landmarks.size() ? landmarks[i] : std::vector<float>());
    }
    BeautyOutput out;
    out.data = output->data;
    out.width = output->cols;
    out.height = output->rows;
    out.channels = output->channels();

    const int op = param.beauty_op;
    int code;
    {
        std::lock_guard<std::mutex> guard(beauty_.lock);
        if (!beauty_.object) return LIVENESS_ERR_HANDLE;
        code = beauty_.object->Process(input, out, op);
    }
    if (code != kBeautyOk) {
        if (config_.save_log) time_log_.line() << "  ->time GetFaceBeauty: N/A " << code;
        return LIVENESS_ERR_BEAUTY;
    }
    if (config_.save_log) time_log_.line() << "  ->time GetFaceBeauty:" << ElapsedMs(start);
    return LIVENESS_OK;
}

}  // namespace varnoq_frontend_detect_liveness_module
