// A stand-in for the detect-and-track front that plays a script, for the
// action camera's tests. Built as libTracer.so into folders of its own;
// variants built with STUB_OMIT_<entry> lack that one entry.
//
// The script is the file named by VQ_STUB_TRACER_SCRIPT, read at creation,
// one command a line:
//   create <err>           the error vqCreateDetector reports (0)
//   setparam_fail <key>    vqSetParam of that key answers 20005
//   getparam_fail <key>    vqGetParam of that key answers 20005
//   face_sizes <min> <max> the face sizes the front holds at first (200
//                          and 400 without, the real front's own); as the
//                          real front does, a min_face above the held
//                          max_face answers 20004 (and is held), and
//                          vqGetParam gives the held sizes
//   sample_fail            vqGetLivingImageSample answers 20000
//   quality_bad            the best-image check sees closed eyes
//   throw                  the next stage frame throws
//   frame <faces> <status> [mask]   one answer to a frame of a running
//                          stage; the last one repeats, none: 1 face,
//                          status 0 (frames between stages get that too)
// Every call is appended to the file named by VQ_STUB_TRACER_LOG as one
// line ("create ...", "set <key> <value>", "track <stage> <max> <flags>",
// "reset", "sample <type>", "release").

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tracer/Tracer.h"

#define STUB_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Frame {
    int faces = 1;
    int status = 0;
    float mask = 0.0f;
};

struct Stub {
    std::vector<Frame> frames;
    size_t next = 0;
    std::vector<std::string> failKeys;
    std::vector<std::string> failReads;
    float minFace = 200.0f;
    float maxFace = 400.0f;
    bool sampleFail = false;
    bool qualityBad = false;
    bool throwOnce = false;
    int width = 0;
    int height = 0;
};

void Log(const std::string& line) {
    const char* path = std::getenv("VQ_STUB_TRACER_LOG");
    if (!path || !path[0]) return;
    std::ofstream f(path, std::ios::app);
    f << line << "\n";
}

[[maybe_unused]] const char* Text(const char* s) { return s ? s : "(null)"; }

}  // namespace

#ifndef STUB_OMIT_vqCreateDetector
STUB_EXPORT void* vqCreateDetector(int* err, int loadMode, const char* detect, const char*,
                                   const char*, const char* quality, const char* liveness, int device) {
    if (!err) return nullptr;
    Stub* s = new Stub();
    int createErr = 0;
    const char* path = std::getenv("VQ_STUB_TRACER_SCRIPT");
    std::ifstream in(path ? path : "");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string cmd;
        ls >> cmd;
        if (cmd == "create") {
            ls >> createErr;
        } else if (cmd == "setparam_fail") {
            std::string key;
            ls >> key;
            s->failKeys.push_back(key);
        } else if (cmd == "getparam_fail") {
            std::string key;
            ls >> key;
            s->failReads.push_back(key);
        } else if (cmd == "face_sizes") {
            ls >> s->minFace >> s->maxFace;
        } else if (cmd == "sample_fail") {
            s->sampleFail = true;
        } else if (cmd == "quality_bad") {
            s->qualityBad = true;
        } else if (cmd == "throw") {
            s->throwOnce = true;
        } else if (cmd == "frame") {
            Frame f;
            ls >> f.faces >> f.status;
            if (!(ls >> f.mask)) f.mask = 0.0f;
            s->frames.push_back(f);
        }
    }
    char buf[1024];
    std::snprintf(buf, sizeof(buf), "create %d %s %s %s %d", loadMode, Text(detect), Text(quality),
                  Text(liveness), device);
    Log(buf);
    *err = createErr;
    if (createErr != 0) {
        delete s;
        return nullptr;
    }
    return s;
}
#endif

#ifndef STUB_OMIT_vqReleaseDetector
STUB_EXPORT void vqReleaseDetector(void** handle) {
    if (!handle || !*handle) return;
    Log("release");
    delete static_cast<Stub*>(*handle);
    *handle = nullptr;
}
#endif

#ifndef STUB_OMIT_vqGetParam
STUB_EXPORT int vqGetParam(void* handle, const char* key, float* value) {
    if (!handle || !key || !value) return TRACK_ERR_HANDLE;
    const Stub* stub = static_cast<const Stub*>(handle);
    for (const std::string& k : stub->failReads) {
        if (k == key) return TRACK_ERR_PARAM;
    }
    *value = std::strcmp(key, "min_face") == 0   ? stub->minFace
             : std::strcmp(key, "max_face") == 0 ? stub->maxFace
                                                 : 0.0f;
    return 0;
}
#endif

#ifndef STUB_OMIT_vqSetParam
STUB_EXPORT int vqSetParam(void* handle, const char* key, float value) {
    if (!handle || !key) return TRACK_ERR_HANDLE;
    char buf[256];
    std::snprintf(buf, sizeof(buf), "set %s %g", key, static_cast<double>(value));
    Log(buf);
    Stub* stub = static_cast<Stub*>(handle);
    for (const std::string& k : stub->failKeys) {
        if (k == key) return TRACK_ERR_PARAM;
    }
    if (std::strcmp(key, "min_face") == 0) {
        stub->minFace = value;
    } else if (std::strcmp(key, "max_face") == 0) {
        stub->maxFace = value;
    }
    return stub->minFace > stub->maxFace ? TRACK_ERR_FACE_SIZE : 0;
}
#endif

#ifndef STUB_OMIT_vqFaceDetectTrack
STUB_EXPORT int vqFaceDetectTrack(void* handle, InputImage* image, TrackedFace* faces, int maxFaces,
                                  int* faceCount, int* status, int flags) {
    if (!handle || !image || !faces || !faceCount) return TRACK_ERR_HANDLE;
    Stub* s = static_cast<Stub*>(handle);
    char buf[128];
    std::snprintf(buf, sizeof(buf), "track %d %d %d", image->stage, maxFaces, flags);
    Log(buf);
    s->width = image->width;
    s->height = image->height;
    Frame f;
    // Only frames of a running stage play the script.
    if ((flags & TRACK_FLAG_LIVENESS) && image->stage != 0) {
        if (s->throwOnce) {
            s->throwOnce = false;
            throw std::runtime_error("scripted");
        }
        if (!s->frames.empty()) {
            f = s->frames[s->next < s->frames.size() ? s->next : s->frames.size() - 1];
            if (s->next < s->frames.size()) ++s->next;
        }
    }
    const int n = f.faces < maxFaces ? f.faces : maxFaces;
    for (int i = 0; i < n; ++i) {
        TrackedFace& t = faces[i];
        t.valid = 1;
        t.faceId = -1;
        t.rect[0] = 100 + 40 * i;
        t.rect[1] = 60;
        t.rect[2] = 30;
        t.rect[3] = 30;
        t.quality.clarity = 1.0f;
        t.quality.leftEyeOpening = s->qualityBad ? 0.0f : 1.0f;
        t.quality.rightEyeOpening = s->qualityBad ? 0.0f : 1.0f;
        t.quality.mask = f.mask;
    }
    *faceCount = n;
    if (status) *status = (flags & TRACK_FLAG_LIVENESS) ? f.status : 0;
    return n > 0 ? 0 : TRACK_ERR_NO_FACE;
}
#endif

#ifndef STUB_OMIT_resetLivenessTarget
STUB_EXPORT void resetLivenessTarget(void* handle) {
    if (!handle) return;
    Stub* s = static_cast<Stub*>(handle);
    s->next = 0;
    Log("reset");
}
#endif

#ifndef STUB_OMIT_vqGetLivingImageSample
STUB_EXPORT int vqGetLivingImageSample(void* handle, int type, LivingImageSample* sample) {
    if (!handle || !sample) return TRACK_ERR_HANDLE;
    Stub* s = static_cast<Stub*>(handle);
    char buf[64];
    std::snprintf(buf, sizeof(buf), "sample %d", type);
    Log(buf);
    if (s->sampleFail || s->width <= 0) return TRACK_ERR_EMPTY;
    sample->width = s->width;
    sample->height = s->height;
    sample->channels = 3;
    sample->faceRect[0] = 100;
    sample->faceRect[1] = 60;
    sample->faceRect[2] = 30;
    sample->faceRect[3] = 30;
    sample->pose[0] = 1.5f;
    if (sample->data) {
        // A grey picture with a "+"-rich pattern is no matter: any bytes do.
        std::memset(sample->data, 100 + type, static_cast<size_t>(s->width) * s->height * 3);
    }
    return 0;
}
#endif

#ifndef STUB_OMIT_vqGetVersionInfo
STUB_EXPORT const char* vqGetVersionInfo(void*) { return "stub tracer 1.0"; }
#endif
