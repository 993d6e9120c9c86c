// The exported functions of libPrism.so. Every handle a caller holds is
// looked up in a process-wide table before use and counted while a call
// runs on it, so a release on another thread waits for those calls instead
// of freeing the object under them, and a stale or foreign pointer is
// refused instead of followed. Nothing is thrown across the interface.

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>

#include "pipeline/detector.h"

using varnoq_frontend_detect_liveness_module::CFaceDetectLiveness;
using varnoq_frontend_detect_liveness_module::DetectorComponents;

namespace {

// The lock guards the handle table and every count in it. The condition variable is signalled
// whenever a count drops, so a release that is waiting for zero checks again.
std::mutex g_table_lock;
std::condition_variable g_table_changed;
// Each live handle with the number of calls running on it.
std::unordered_map<const void*, int>& Table() {
    // A handle is in the table from a successful create until its release erases it, just before
    // the delete. Its value is the number of Use objects alive on it.
    static std::unordered_map<const void*, int> table;
    return table;
}

// A call's hold on a usable handle; null when the handle is unknown or not
// usable.
class Use {
public:
    // The lookup, the usable check and the increment happen in one hold of g_table_lock. A release
    // marks the object unusable under that same lock, so either this hold sees it unusable, or the
    // release sees the raised count and waits for it.
    explicit Use(void* handle) {
        if (!handle) return;
        std::lock_guard<std::mutex> guard(g_table_lock);
        auto it = Table().find(handle);
        if (it == Table().end()) return;
        // The pointer is cast and dereferenced only after it is found in the table, so a pointer
        // this library never handed out is refused without being followed.
        auto* object = static_cast<CFaceDetectLiveness*>(handle);
        if (!object->Usable()) return;
        ++it->second;
        object_ = object;
    }
    // The entry still exists here, because a release erases it only once its count reaches zero.
    // The notify wakes that release so it can recheck.
    ~Use() {
        if (!object_) return;
        std::lock_guard<std::mutex> guard(g_table_lock);
        --Table()[object_];
        g_table_changed.notify_all();
    }
    // Copying is deleted because a copy would decrement the count a second time.
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
    CFaceDetectLiveness* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

private:
    CFaceDetectLiveness* object_ = nullptr;
};

// Any exception inside a call becomes LIVENESS_ERR_IMAGE, and GuardedBool turns one into false.
template <typename F>
int Guarded(F&& body) {
    try {
        return body();
    } catch (...) {
        return LIVENESS_ERR_IMAGE;
    }
}

template <typename F>
bool GuardedBool(F&& body) {
    try {
        return body();
    } catch (...) {
        return false;
    }
}

}  // namespace

extern "C" {

// The code stays LIVENESS_ERR_HANDLE when the nothrow allocation fails. The handle enters the
// table, with no calls on it, only after Create returns LIVENESS_OK. On any other result the
// unique_ptr deletes the object, and its destructor shuts it down again.
PRISM_API void* vqCreateDetector(int* errcode, int model_mode, int liveness_mode, const char* config_file,
                                 const char* face_detect_file_ptr, const char* face_keypoint_detect_file_ptr,
                                 const char* face_quality_file_ptr, const char* face_liveness_file_ptr,
                                 const char* face_recog_file_ptr, bool multi_thread) {
    int code = LIVENESS_ERR_HANDLE;
    void* result = nullptr;
    try {
        std::unique_ptr<CFaceDetectLiveness> object(new (std::nothrow) CFaceDetectLiveness());
        if (object) {
            code = object->Create(model_mode, liveness_mode, config_file, face_detect_file_ptr,
                                  face_keypoint_detect_file_ptr, face_quality_file_ptr, face_liveness_file_ptr,
                                  face_recog_file_ptr, multi_thread, DetectorComponents());
            if (code == LIVENESS_OK) {
                std::lock_guard<std::mutex> guard(g_table_lock);
                Table()[object.get()] = 0;
                // Ownership passes to the caller only after the insertion: if the insertion
                // throws, the unique_ptr still deletes the object.
                result = object.release();
            }
        }
    } catch (...) {
        code = LIVENESS_ERR_IMAGE;
        result = nullptr;
    }
    // errcode may be null; when given, it is written on every path, including the exception path.
    if (errcode) *errcode = code;
    return result;
}

PRISM_API bool vqReleaseDetector(void* handle) {
    return GuardedBool([&] {
        if (!handle) return false;
        auto* object = static_cast<CFaceDetectLiveness*>(handle);
        {
            std::lock_guard<std::mutex> guard(g_table_lock);
            auto it = Table().find(handle);
            // A second release racing the first returns false here, because the first marked the
            // object unusable under this same lock.
            if (it == Table().end() || !object->Usable()) return false;
            // Its own callback (or a push running its callbacks) cannot
            // wait for itself to end.
            if (object->InCallbackThread() || object->HoldsInterfaceLock()) return false;
            // From here every new Use refuses this handle, so the count can only fall.
            object->MarkUnusable();
        }
        // Workers stop first: their callbacks may still call in, and are
        // refused now; calls on other threads finish before the object goes.
        object->RaiseStopFlags();
        {
            std::unique_lock<std::mutex> lock(g_table_lock);
            // operator[] finds the existing entry, which stays until the erase below.
            g_table_changed.wait(lock, [&] { return Table()[handle] == 0; });
        }
        // Shutdown joins the workers and frees the engine while the entry is still present but
        // unusable. The delete then runs Shutdown a second time through the destructor.
        object->Shutdown();
        {
            std::lock_guard<std::mutex> guard(g_table_lock);
            // The entry is erased before the delete, so the address is refused until a later
            // create happens to reuse it.
            Table().erase(handle);
        }
        delete object;
        return true;
    });
}

// Only reports whether the handle is usable; it sets nothing.
PRISM_API bool vqSetLogCallback(void* handle) {
    return GuardedBool([&] { return static_cast<bool>(Use(handle)); });
}

PRISM_API bool vqSetFaceDetectCallback(void* handle, FaceDetectCallback callback, void* user) {
    return GuardedBool([&] {
        Use use(handle);
        if (!use) return false;
        use->SetFaceDetectCallback(callback, user);
        return true;
    });
}

PRISM_API bool vqSetLivenessDetectCallback(void* handle, LivenessDetectCallback callback, void* user) {
    return GuardedBool([&] {
        Use use(handle);
        if (!use) return false;
        use->SetLivenessDetectCallback(callback, user);
        return true;
    });
}

PRISM_API int vqGetDetectorParam(void* handle, DetectorParam* param) {
    return Guarded([&] {
        Use use(handle);
        return use ? use->GetDetectorParam(param) : LIVENESS_ERR_HANDLE;
    });
}

PRISM_API int vqSetDetectorParam(void* handle, const DetectorParam* param) {
    return Guarded([&] {
        Use use(handle);
        return use ? use->SetDetectorParam(param) : LIVENESS_ERR_HANDLE;
    });
}

// The text is built once, on the first call, with an engine made only for that. If building it
// throws, the static stays unset and the next call tries again. The copy is cut to
// PRISM_VERSION_BUFFER_BYTES - 1 bytes and always ends with a NUL.
PRISM_API void vqGetVersionInfo(char* buffer) {
    if (!buffer) return;
    try {
        static const std::string text = [] {
            varnoq_frontend_detect_liveness_module::CLivenessEngine engine(DetectorComponents());
            return engine.GetVersionText();
        }();
        const size_t n = std::min(text.size(), static_cast<size_t>(PRISM_VERSION_BUFFER_BYTES - 1));
        std::memcpy(buffer, text.data(), n);
        buffer[n] = '\0';
    } catch (...) {
        buffer[0] = '\0';
    }
}

PRISM_API int vqDataTransform(void* handle, const DetectorImage* source, DetectorImage* target) {
    return Guarded([&] {
        Use use(handle);
        return use ? use->DataTransform(source, target) : LIVENESS_ERR_HANDLE;
    });
}

PRISM_API int vqCaptureFaceFromFrameImage(void* handle, const DetectorImage* frame, int x, int y, int width,
                                          int height, DetectorImage* face_image, float scale) {
    return Guarded([&] {
        if (!handle) return static_cast<int>(LIVENESS_ERR_HANDLE);
        if (!(scale > 0.0f)) return static_cast<int>(LIVENESS_ERR_ARGUMENT);
        Use use(handle);
        return use ? use->CaptureFace(frame, x, y, width, height, face_image, scale)
                   : static_cast<int>(LIVENESS_ERR_HANDLE);
    });
}

PRISM_API int vqGetRecogFeatureLength(void* handle, int* length) {
    return Guarded([&] {
        Use use(handle);
        return use ? use->GetRecogFeatureLength(length) : LIVENESS_ERR_HANDLE;
    });
}

PRISM_API int vqGetFaceRecogFeature(void* handle, const DetectorImage* image, int x, int y, int width, int height,
                                    int feature_type, bool crop_only, RecogFeatureInfo* out) {
    return Guarded([&] {
        Use use(handle);
        return use ? use->GetFaceRecogFeature(image, x, y, width, height, feature_type, crop_only, out)
                   : LIVENESS_ERR_HANDLE;
    });
}

PRISM_API int vqComputeRecogSimilarity(void* handle, const void* features_a, int length_a, int count_a,
                                       const void* features_b, int length_b, int count_b, float* scores) {
    return Guarded([&] {
        Use use(handle);
        return use ? use->ComputeRecogSimilarity(features_a, length_a, count_a, features_b, length_b, count_b,
                                                 scores)
                   : LIVENESS_ERR_HANDLE;
    });
}

// Refused for any arguments, without looking at the handle.
PRISM_API int vqConvertFiledFeatureToProbeFeature(void*, const void*, int, void*, int*) {
    return LIVENESS_ERR_NOT_SUPPORTED;
}

PRISM_API int vqPushFrameImage(void* handle, const DetectorImage* image, int image_type) {
    return Guarded([&] {
        Use use(handle);
        if (!use) return static_cast<int>(LIVENESS_ERR_HANDLE);
        // The image is checked before the interface-lock test, so a missing image reports
        // LIVENESS_ERR_IMAGE_MISSING even from inside a push.
        if (!image || !image->data) return static_cast<int>(LIVENESS_ERR_IMAGE_MISSING);
        // A push from inside this detector's own push would wait on itself.
        if (use->HoldsInterfaceLock()) return static_cast<int>(LIVENESS_ERR_HANDLE);
        return use->PushFrameImage(image, image_type);
    });
}

// Unlike the single push, this passes null images on to the detector to judge.
PRISM_API int vqPushFrameImageAll(void* handle, const DetectorImage* color_image, const DetectorImage* ir_image,
                                  const DetectorImage* depth_image) {
    return Guarded([&] {
        Use use(handle);
        if (!use) return static_cast<int>(LIVENESS_ERR_HANDLE);
        if (use->HoldsInterfaceLock()) return static_cast<int>(LIVENESS_ERR_HANDLE);
        return use->PushFrameImageAll(color_image, ir_image, depth_image);
    });
}

// The count is set to -1 on every failure, handle and exception failures included, but only when
// count is not null.
PRISM_API int vqFaceDetect(void* handle, const DetectorImage* image, DetectFaceRect* rects, int* count) {
    const int code = Guarded([&] {
        Use use(handle);
        return use ? use->FaceDetect(image, rects, count) : LIVENESS_ERR_HANDLE;
    });
    // A count left at the caller's room would read as that many faces.
    if (code != LIVENESS_OK && count) *count = -1;
    return code;
}

}  // extern "C"
