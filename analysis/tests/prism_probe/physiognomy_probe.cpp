// A stand-in for libPrism.so: a shared library that links Prism's static
// build of the face analysis library and offers plain C functions.

#include "prism_probe/physiognomy_probe.h"

#include <memory>
#include <string>
#include <vector>

#include "physiognomy/Physiognomy.h"

namespace {

// The probe's single analysis object; each load replaces it, destroying the previous one with its
// models.
std::unique_ptr<vqPhysiognomy::Physiognomy> g_analysis;
// Keeps the version text alive after physiognomy_probe_version returns, until that function is
// called again.
std::string g_version;

}  // namespace

extern "C" {

int physiognomy_probe_load(const char* container, int options) {
    g_analysis = std::make_unique<vqPhysiognomy::Physiognomy>();
    return g_analysis->LoadModelFromFile(container, options, -1);
}

const char* physiognomy_probe_version() {
    g_version = g_analysis ? g_analysis->GetSDKVers() : std::string();
    return g_version.c_str();
}

int physiognomy_probe_analyze(const unsigned char* bgr, int width, int height, int x, int y, int w, int h,
                              float* occlusion, float* skin) {
    // Before any load, or after release, the call answers -1 and writes nothing.
    if (!g_analysis) return -1;
    // Wraps the caller's bytes without copying, taking rows of exactly width*3 bytes; the buffer
    // must outlive the call.
    const cv::Mat image(height, width, CV_8UC3, const_cast<unsigned char*>(bgr));
    std::vector<vqPhysiognomyResults_t> results;
    const int code = g_analysis->AnalyzeFace(image, {cv::Rect_<int>(x, y, w, h)},
                                             VQ_PHYSIOGNOMY_OCCLUSION | VQ_PHYSIOGNOMY_SKIN, true, &results);
    // The outputs are written only on success; on any other code they keep what the caller put
    // there.
    if (code == VQ_PHYSIOGNOMY_SUCCESS) {
        *occlusion = results.front().occlusion;
        *skin = results.front().skin;
    }
    return code;
}

void physiognomy_probe_release() { g_analysis.reset(); }

}  // extern "C"
