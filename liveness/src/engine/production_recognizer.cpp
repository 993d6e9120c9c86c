// Recognition handles of the face features library.

#include "engine/production_parts.h"
#include "facematch/vq_face_recog.h"

namespace varnoq_frontend_detect_liveness_module {

namespace {

// Adapts one handle of the face features library to IFaceRecognizer. MakeProductionRecognizer
// creates the handle from the request's config path, pattern, CPU ids and thread count. The
// resulting object owns the handle and releases it when destroyed, and copying is deleted so that
// no handle is released twice. Feature length, feature extraction and match scoring call the
// library with that handle and return its results unchanged.
class Recognizer final : public IFaceRecognizer {
public:
    explicit Recognizer(FaceMatchHandle handle) : handle_(handle) {}
    ~Recognizer() override { vq_face_recog_release_handle(handle_); }
    Recognizer(const Recognizer&) = delete;
    Recognizer& operator=(const Recognizer&) = delete;

    int FeatureLength() override { return vq_face_recog_get_feature_length(handle_); }
    int Feature(const unsigned char* images, int count, int width, int height, int channels, void* out,
                unsigned* bytes) override {
        return vq_face_recog_SymmetryFeature(handle_, images, count, width, height, channels, out, bytes);
    }
    int MatchScore(const void* a, unsigned bytesA, int rowsA, const void* b, unsigned bytesB, int rowsB,
                   float* scores) override {
        return vq_face_recog_SymmetryComputeMatchScore(handle_, a, bytesA, rowsA, b, bytesB, rowsB, scores);
    }

private:
    FaceMatchHandle handle_;
};

}  // namespace

std::unique_ptr<IFaceRecognizer> MakeProductionRecognizer(const RecognizerRequest& request, int* code) {
    FaceMatchHandle handle = nullptr;
    const int answer =
        vq_face_recog_create_handle(&handle, nullptr, request.config_path.c_str(), request.pattern,
                                    request.cpu_ids.empty() ? nullptr : request.cpu_ids.data(), request.thread_count);
    if (code) *code = answer;
    if (answer != FACEMATCH_OK || !handle) {
        vq_face_recog_release_handle(handle);
        // An answer of success that left no handle is reported as FACEMATCH_E_INFERENCE, so a
        // caller never reads success alongside a null recognizer.
        if (code && answer == FACEMATCH_OK) *code = FACEMATCH_E_INFERENCE;
        return nullptr;
    }
    return std::make_unique<Recognizer>(handle);
}

}  // namespace varnoq_frontend_detect_liveness_module
