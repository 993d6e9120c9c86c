// libPrism.so linked in and the detect-and-track front loaded beside it the
// way the camera layer loads it (dlopen, local symbols, dlsym on its handle).
// Both export vqCreateDetector, vqReleaseDetector and vqGetVersionInfo with
// other signatures: each name reached through its own library must be that
// library's, and each library's own calls must stay inside it.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "prism/prism_api.h"

namespace {

using TracerCreate = void* (*)(int*, int, const char*, const char*, const char*, const char*, const char*, int);
using TracerRelease = void (*)(void**);
using TracerVersion = const char* (*)(void*);
using TracerGetParam = int (*)(void*, const char*, float*);

struct Tracer {
    void* library = nullptr;
    TracerCreate create = nullptr;
    TracerRelease release = nullptr;
    TracerVersion version = nullptr;
    TracerGetParam get_param = nullptr;

    Tracer() {
        library = dlopen(TRACER_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (!library) return;
        create = reinterpret_cast<TracerCreate>(dlsym(library, "vqCreateDetector"));
        release = reinterpret_cast<TracerRelease>(dlsym(library, "vqReleaseDetector"));
        version = reinterpret_cast<TracerVersion>(dlsym(library, "vqGetVersionInfo"));
        get_param = reinterpret_cast<TracerGetParam>(dlsym(library, "vqGetParam"));
    }
    ~Tracer() {
        if (library) dlclose(library);
    }
};

// A Prism detector over the generated engine tree whose synchronous
// detection finds a drawn face.
int PrismFindsTheSquare(void* handle) {
    std::vector<unsigned char> image(640 * 480 * 3, 0);
    for (int y = 200; y < 280; ++y) std::memset(&image[(static_cast<size_t>(y) * 640 + 280) * 3], 255, 80 * 3);
    DetectorImage record{image.data(), static_cast<int32_t>(image.size()), 640, 480, DETECTOR_IMAGE_BGR24, 0, 0, 1};
    // The test cascade finds several windows on the square, larger first.
    DetectFaceRect rects[1];
    int count = 1;
    const int code = vqFaceDetect(handle, &record, rects, &count);
    if (code != LIVENESS_OK) return -code;
    const bool on_square = rects[0].x >= 270 && rects[0].y >= 190 && rects[0].x + rects[0].width <= 370 &&
                           rects[0].y + rects[0].height <= 290;
    return on_square ? count : 0;
}

void* CreatePrism(int* code) {
    const std::string models = PRISM_ENGINE_MODELS;
    const std::string config = models + "/config_mode2.xml", detect = models + "/detect",
                      keypoint = models + "/keypoint.syn", quality = models + "/quality.bin",
                      nir = models + "/nir.bin";
    return vqCreateDetector(code, 0, 2, config.c_str(), detect.c_str(), keypoint.c_str(), quality.c_str(),
                            nir.c_str(), nullptr, false);
}

TEST(PrismBesideTracer, EachNameReachesItsOwnLibrary) {
    Tracer tracer;
    ASSERT_NE(tracer.library, nullptr) << dlerror();
    ASSERT_TRUE(tracer.create && tracer.release && tracer.version && tracer.get_param);
    EXPECT_NE(reinterpret_cast<void*>(tracer.create), reinterpret_cast<void*>(&vqCreateDetector));
    EXPECT_NE(reinterpret_cast<void*>(tracer.version), reinterpret_cast<void*>(&vqGetVersionInfo));

    // Version texts: each library its own.
    char prism_text[PRISM_VERSION_BUFFER_BYTES];
    vqGetVersionInfo(prism_text);
    EXPECT_EQ(std::string(prism_text).rfind("PrismKit Version: ", 0), 0u) << prism_text;
    const char* tracer_text = tracer.version(nullptr);
    ASSERT_NE(tracer_text, nullptr);
    EXPECT_EQ(std::string(tracer_text).find("PrismKit"), std::string::npos) << tracer_text;
    EXPECT_EQ(std::string(tracer_text).rfind("v7.5.0.", 0), 0u) << tracer_text;

    // Both creations give working handles, in either order, side by side.
    int prism_code = 0;
    void* prism = CreatePrism(&prism_code);
    ASSERT_NE(prism, nullptr) << prism_code;
    int tracer_code = -1;
    void* track = tracer.create(&tracer_code, 0, TRACER_DETECTOR_MODEL, nullptr, nullptr, TRACER_QUALITY_MODEL,
                                TRACER_LIVENESS_MODEL, -1);
    ASSERT_NE(track, nullptr) << tracer_code;
    EXPECT_EQ(tracer_code, 0);
    float value = -1;
    EXPECT_EQ(tracer.get_param(track, "antihook", &value), 0);
    EXPECT_EQ(PrismFindsTheSquare(prism), 1);
    DetectorParam param{};
    EXPECT_EQ(vqGetDetectorParam(prism, &param), LIVENESS_OK);

    tracer.release(&track);
    EXPECT_EQ(track, nullptr);
    // Prism's handle outlives the other library's and still works.
    EXPECT_EQ(PrismFindsTheSquare(prism), 1);
    EXPECT_TRUE(vqReleaseDetector(prism));
}

}  // namespace
