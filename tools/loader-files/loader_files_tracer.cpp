// The frame cache row of the loader table: libTracer.so opened at run time,
// as the action camera opens it (its C functions share names with Prism's,
// which the test links).
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <string>

#include <opencv2/core.hpp>

#include "tracer/Tracer.h"

bool TracerFrameCacheRefused(const std::string& logFolder) {
    void* library = ::dlopen(TRACER_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        ADD_FAILURE() << ::dlerror();
        return false;
    }
    auto bind = [&](const char* name) { return ::dlsym(library, name); };
    auto create = reinterpret_cast<decltype(&vqCreateDetector)>(bind("vqCreateDetector"));
    auto release = reinterpret_cast<decltype(&vqReleaseDetector)>(bind("vqReleaseDetector"));
    auto setParam = reinterpret_cast<decltype(&vqSetParam)>(bind("vqSetParam"));
    auto setLog = reinterpret_cast<decltype(&setLogAndSaveImage)>(bind("setLogAndSaveImage"));
    auto checkFrame = reinterpret_cast<decltype(&vqCheckFrame)>(bind("vqCheckFrame"));
    bool refused = false;
    int err = -1;
    void* h = create && release && setParam && setLog && checkFrame
                  ? create(&err, 0, TRACER_DETECTOR_MODEL, "", "", TRACER_QUALITY_MODEL, TRACER_LIVENESS_MODEL, -1)
                  : nullptr;
    EXPECT_NE(h, nullptr) << err;
    if (h) {
        // The log folder given is the folder above "varnoq", where the cache lies.
        const std::string above = logFolder + "/";
        setLog(h, true, above.c_str(), false);
        setParam(h, "antihook", 1);
        cv::Mat pixels(8, 8, CV_8UC3, cv::Scalar::all(40));
        InputImage image{};
        image.data = pixels.data;
        image.width = pixels.cols;
        image.height = pixels.rows;
        image.format = TRACK_FORMAT_BGR;
        // The frame is checked; the cache is simply not there.
        refused = checkFrame(h, &image) == TRACK_OK;
        release(&h);
    }
    ::dlclose(library);
    return refused;
}
