// The exported C functions. Each catches everything at the boundary: a C
// caller gets a code, never an exception.
#include <algorithm>
#include <cstdio>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "liveness_tracker.h"
#include "tracer/Tracer.h"

using tracer::LivenessTracker;

// The records cross the C interface by layout.
static_assert(sizeof(InputImage) == 64, "InputImage is 64 bytes");
// The layout asserts make a change to a shared record fail the build instead of moving fields a C
// caller writes by offset.
static_assert(offsetof(InputImage, timestamp) == 40, "a 64-bit time stamp after the stage");
static_assert(sizeof(FaceQuality) == 19 * sizeof(float), "FaceQuality is 19 floats");
static_assert(sizeof(TrackedFace) == 151236, "TrackedFace is 151236 bytes");
static_assert(offsetof(TrackedFace, alignedFace) == 588, "the aligned face after the pose");
static_assert(sizeof(LivingImageSample) == 704, "LivingImageSample");

namespace {

// The handle is the pointer vqCreateDetector released; its type is not checked.
LivenessTracker* trackerOf(void* handle) { return static_cast<LivenessTracker*>(handle); }

// Also requires the tracker's own Valid(); a few entry points below test only for null.
bool usable(void* handle) { return handle != nullptr && trackerOf(handle)->Valid(); }

// Every exception becomes TRACK_ERR_EMPTY, the same code used for other failures.
template <class F>
int guarded(F&& f) {
    try {
        return f();
    } catch (...) {
        return TRACK_ERR_EMPTY;
    }
}

// The version text: one buffer for the process, the same pointer on every
// call. Any handle's call rebuilds it, so its writes are serialised.
std::mutex g_versionMutex;
// Zero-initialised, so it is an empty string until the first write; snprintf cuts longer text to
// 2047 characters.
char g_version[2048];

// The report message: grown to fit and kept for the process. A buffer that
// is outgrown is kept too, so a caller still reading an earlier message
// never reads freed memory.
std::mutex g_messageMutex;
std::vector<std::unique_ptr<char[]>> g_messageBuffers;
size_t g_messageCapacity = 0;

// A new buffer is added only when none exists or the message no longer fits. For example, a
// 3000-byte message gets a 3001-byte buffer; a later 500-byte message reuses and overwrites that
// buffer, and a 5000-byte one adds a 5001-byte buffer while keeping the old one. Buffers are never
// freed.
char* storeMessage(const std::string& message) {
    std::lock_guard<std::mutex> lock(g_messageMutex);
    if (g_messageBuffers.empty() || message.size() + 1 > g_messageCapacity) {
        const size_t capacity = std::max<size_t>(1024, message.size() + 1);
        g_messageBuffers.push_back(std::make_unique<char[]>(capacity));
        g_messageCapacity = capacity;
    }
    char* buffer = g_messageBuffers.back().get();
    std::memcpy(buffer, message.c_str(), message.size() + 1);
    return buffer;
}

}  // namespace

extern "C" {

// loadMode is ignored, and a null err returns null without trying to load. On success the caller
// owns the tracker and frees it with vqReleaseDetector; on a load failure the unique_ptr deletes
// it.
TRACER_API void* vqCreateDetector(int* err, int /*loadMode*/, const char* detectModelFolder,
                                  const char* keyPointDetectModel, const char* keyPointTrackModel,
                                  const char* qualityModel, const char* livenessModel, int device) {
    if (err == nullptr) return nullptr;
    try {
        tracer::TrackerParts parts = tracer::MakeDefaultParts();
        if (!parts.detector || !parts.analyser || !parts.liveness) {
            *err = TRACK_ERR_EMPTY;
            return nullptr;
        }
        auto tracker = std::make_unique<LivenessTracker>(std::move(parts));
        *err = tracker->LoadModels(detectModelFolder, keyPointDetectModel, keyPointTrackModel, qualityModel,
                                   livenessModel, device);
        return *err == TRACK_OK ? tracker.release() : nullptr;
    } catch (...) {
        *err = TRACK_ERR_EMPTY;
        return nullptr;
    }
}

// Takes the handle's address so it can null the caller's variable; exceptions from the destructor
// are swallowed.
TRACER_API void vqReleaseDetector(void** handle) {
    if (handle == nullptr || *handle == nullptr) return;
    try {
        delete trackerOf(*handle);
    } catch (...) {
    }
    *handle = nullptr;
}

TRACER_API int vqGetParam(void* handle, const char* key, float* value) {
    if (!usable(handle) || key == nullptr || value == nullptr) return TRACK_ERR_HANDLE;
    return guarded([&]() -> int { return trackerOf(handle)->GetParam(key, value); });
}

TRACER_API int vqSetParam(void* handle, const char* key, float value) {
    if (!usable(handle) || key == nullptr) return TRACK_ERR_HANDLE;
    return guarded([&]() -> int { return trackerOf(handle)->SetParam(key, value); });
}

// Faces are copied as raw bytes, up to maxFaces. With 3 found and maxFaces 1, one is copied and
// faceCount is 1; maxFaces 0 gives TRACK_OK with a count of 0.
TRACER_API int vqFaceDetectTrack(void* handle, InputImage* image, TrackedFace* faces, int maxFaces, int* faceCount,
                                 int* status, int flags) {
    if (!usable(handle) || image == nullptr || faces == nullptr || faceCount == nullptr || status == nullptr ||
        maxFaces < 0) {
        return TRACK_ERR_HANDLE;
    }
    return guarded([&]() -> int {
        LivenessTracker* t = trackerOf(handle);
        *status = 0;
        std::vector<TrackedFace> list;
        const int rc = t->DetectTrack(*image, &list, flags);
        if (rc != TRACK_OK) {
            *faceCount = 0;
            return rc;
        }
        const int n = static_cast<int>(std::min<size_t>(list.size(), static_cast<size_t>(maxFaces)));
        if (n > 0) std::memcpy(faces, list.data(), sizeof(TrackedFace) * static_cast<size_t>(n));
        *faceCount = n;
        // The tracker's status is reported only when the liveness flag is set.
        if (flags & TRACK_FLAG_LIVENESS) *status = t->status;
        // A stage-0 frame clears both the returned status and the tracker's stored one, even when
        // the liveness flag is set.
        if (image->stage == 0) {
            *status = 0;
            t->status = 0;
        }
        return TRACK_OK;
    });
}

TRACER_API int vqGetLivingImageSample(void* handle, int type, LivingImageSample* sample) {
    if (!usable(handle) || sample == nullptr) return TRACK_ERR_HANDLE;
    return guarded([&]() -> int { return trackerOf(handle)->GetLivingImageSample(type, sample); });
}

// Checks the handle only for null, not for Valid(). If building the text throws, the caller gets
// whatever text the buffer held before.
TRACER_API const char* vqGetVersionInfo(void* handle) {
    try {
        std::string text;
        if (handle != nullptr) {
            text = trackerOf(handle)->VersionText();
        } else {
            // Without a handle the text names this library's parts as they
            // come, with antihook off.
            tracer::TrackerParts parts = tracer::MakeDefaultParts();
            if (parts.detector && parts.analyser && parts.liveness) text = tracer::VersionTextOf(parts, false);
        }
        std::lock_guard<std::mutex> lock(g_versionMutex);
        std::snprintf(g_version, sizeof g_version, "%s", text.c_str());
        return g_version;
    } catch (...) {
        std::lock_guard<std::mutex> lock(g_versionMutex);
        return g_version;
    }
}

// Clears the tracker's own liveness state first, then resets the liveness part.
TRACER_API void resetLivenessTarget(void* handle) {
    if (handle == nullptr) return;
    try {
        trackerOf(handle)->ResetLivenessState();
        trackerOf(handle)->parts.liveness->Reset();
    } catch (...) {
    }
}

TRACER_API void setLogAndSaveImage(void* handle, bool enableLog, const char* logFolder, bool saveImage) {
    if (handle == nullptr) return;
    try {
        trackerOf(handle)->SetLogAndSaveImage(enableLog, logFolder, saveImage);
    } catch (...) {
    }
}

TRACER_API int vqVerifyBestImg(void* handle, float* confidence) {
    if (handle == nullptr || confidence == nullptr) return TRACK_ERR_HANDLE;
    return guarded([&]() -> int { return trackerOf(handle)->VerifyBestImg(confidence); });
}

// Every image pointer is checked before any work is done. A count of 0 or less passes this loop,
// and RunScreenCheck then returns TRACK_ERR_EMPTY.
TRACER_API int ScreenCheck(void* handle, InputImage** images, int count, unsigned char* pass) {
    if (!usable(handle) || images == nullptr || pass == nullptr) return TRACK_ERR_HANDLE;
    for (int i = 0; i < count; ++i) {
        if (images[i] == nullptr) return TRACK_ERR_HANDLE;
    }
    LivenessTracker* t = trackerOf(handle);
    // With antihook off, pass is set to 1 and TRACK_ERR_ANTIHOOK is returned without running the
    // check.
    if (!t->param.antihook) {
        *pass = 1;
        return TRACK_ERR_ANTIHOOK;
    }
    return guarded([&]() -> int { return t->RunScreenCheck(images, count, pass); });
}

TRACER_API int vqCheckFrame(void* handle, InputImage* image) {
    if (!usable(handle) || image == nullptr) return TRACK_ERR_HANDLE;
    if (!trackerOf(handle)->param.antihook) return TRACK_ERR_ANTIHOOK;
    return guarded([&]() -> int { return trackerOf(handle)->CheckFrame(*image); });
}

// On success, message points into the process-wide buffer from storeMessage, and a later message
// that fits will overwrite it. On failure, message is left unchanged.
TRACER_API int InfoToTheBackend(void* handle, float riskDevice, char** message) {
    if (handle == nullptr || message == nullptr) return TRACK_ERR_HANDLE;
    return guarded([&]() -> int {
        std::string text;
        const int rc = trackerOf(handle)->InfoToTheBackend(riskDevice, &text);
        if (rc != TRACK_OK) return rc;
        *message = storeMessage(text);
        return TRACK_OK;
    });
}

}  // extern "C"
