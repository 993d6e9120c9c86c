// The exported C interface. Every function checks its handle and catches
// whatever the engine throws: a C caller only ever sees a result code.
#include <cstdint>
#include <cstdio>

#include "report.h"
#include "synapse/synapse_api.h"
#include "synapse_handle.h"

namespace {

// Exported below through synapse_ver_info and returned by synapse_get_version; the text is a
// compile-time constant.
const char kVersionText[] = "SynapseV2 Forward Library: R3 1.3.0.20200826, Wed Aug 26 08:58:02 2020";

// Runs one interface call: a missing handle and any exception become `failed`.
template <typename F>
int guarded(SynapseHandle* handle, int failed, F&& call) {
    // A null handle is reported and answered with the caller's failure value, and call never runs,
    // so no engine function receives a null handle.
    if (!handle) {
        SYN_REPORT("Initialization is needed!");
        return failed;
    }
    // catch (...) takes exceptions of any type, not only std::exception, so none crosses the C
    // boundary; after the report, control falls through to return failed.
    try {
        return call(*handle);
    } catch (...) {
        SYN_REPORT_AT();
    }
    return failed;
}

}  // namespace

extern "C" {

SYNAPSE_API const char* synapse_ver_info = kVersionText;

// Returns nothing, so the caller learns of failure only from *out. Clearing it first means a throw
// before createHandle stores a handle leaves null; a null out pointer is simply ignored.
SYNAPSE_API void synapse_crate_handle(SynapseHandle** out, int deviceType, int threadNum, const int* cpuIds) {
    if (!out) return;
    *out = nullptr;
    try {
        synapse::createHandle(out, deviceType, threadNum, cpuIds);
    } catch (...) {
        SYN_REPORT_AT();
    }
}

// delete on a null handle does nothing, so unlike the other calls a null handle here is neither
// reported nor refused.
SYNAPSE_API void synapse_delete_handle(SynapseHandle* handle) { delete handle; }

SYNAPSE_API int synapse_init_from_file(SynapseHandle* handle, const char* path) {
    return guarded(handle, SYNAPSE_ERR, [&](SynapseHandle& h) { return synapse::initFromFile(h, path); });
}

SYNAPSE_API int synapse_init_from_mem(SynapseHandle* handle, const void* package) {
    // The package tells its own length; the caller vouches that it is there.
    return guarded(handle, SYNAPSE_ERR, [&](SynapseHandle& h) {
        // SIZE_MAX sets no caller limit, so initFromMem may read as far as the package's own
        // length says.
        return synapse::initFromMem(h, static_cast<const uint8_t*>(package), SIZE_MAX);
    });
}

SYNAPSE_API int synapse_init_from_mem_sized(SynapseHandle* handle, const void* package, size_t bytes) {
    return guarded(handle, SYNAPSE_ERR, [&](SynapseHandle& h) {
        // A null package yields SYNAPSE_ERR without a report; otherwise bytes bounds what
        // initFromMem may read.
        if (package == nullptr) return SYNAPSE_ERR;
        return synapse::initFromMem(h, static_cast<const uint8_t*>(package), bytes);
    });
}

// Returns 0 for any non-null handle and changes nothing; a null handle still yields SYNAPSE_ERR.
SYNAPSE_API int synapse_releasemodel(SynapseHandle* handle) {
    // The engine keeps no copy of the package to drop.
    return guarded(handle, SYNAPSE_ERR, [](SynapseHandle&) { return 0; });
}

SYNAPSE_API int synapse_push_img(SynapseHandle* handle, const unsigned char* pixels, int width, int height,
                                 int colorType) {
    // The two push calls fail with 0 rather than SYNAPSE_ERR, so callers test their result for
    // zero; pushImage's own result passes through unchanged.
    return guarded(handle, 0,
                   [&](SynapseHandle& h) { return synapse::pushImage(h, pixels, width, height, colorType); });
}

SYNAPSE_API int synapse_push_img_roi(SynapseHandle* handle, const unsigned char* pixels, int width, int height,
                                     int colorType, int roiX, int roiY, int roiWidth, int roiHeight) {
    return guarded(handle, 0, [&](SynapseHandle& h) {
        return synapse::pushImageRoi(h, pixels, width, height, colorType, roiX, roiY, roiWidth, roiHeight);
    });
}

SYNAPSE_API int synapse_forward(SynapseHandle* handle) {
    return guarded(handle, SYNAPSE_ERR, [](SynapseHandle& h) { return synapse::forward(h); });
}

// Hands the caller's float tensor of n x c x h x w values straight to forwardTensor.
SYNAPSE_API int synapse_forward_roi(SynapseHandle* handle, const float* data, int n, int c, int h, int w) {
    return guarded(handle, SYNAPSE_ERR,
                   [&](SynapseHandle& s) { return synapse::forwardTensor(s, data, n, c, h, w); });
}

SYNAPSE_API int synapse_get_output(SynapseHandle* handle, int* count, int* dimCounts, int* shapes, float** data,
                                   char** names) {
    return guarded(handle, SYNAPSE_ERR, [&](SynapseHandle& h) {
        return synapse::getOutput(h, count, dimCounts, shapes, data, names);
    });
}

SYNAPSE_API int synapse_get_output_shape(SynapseHandle* handle, int* count, int* dimCounts, int* shapes) {
    return guarded(handle, SYNAPSE_ERR,
                   [&](SynapseHandle& h) { return synapse::getOutputShape(h, count, dimCounts, shapes); });
}

SYNAPSE_API int synapse_get_input_shape(SynapseHandle* handle, int shape[4]) {
    return guarded(handle, SYNAPSE_ERR, [&](SynapseHandle& h) { return synapse::getInputShape(h, shape); });
}

SYNAPSE_API int synapse_set_input_shape(SynapseHandle* handle, int width, int height) {
    return guarded(handle, SYNAPSE_ERR,
                   [&](SynapseHandle& h) { return synapse::setInputShape(h, width, height); });
}

SYNAPSE_API int synapse_set_batchsize(SynapseHandle* handle, int batch) {
    return guarded(handle, SYNAPSE_ERR, [&](SynapseHandle& h) { return synapse::setBatchSize(h, batch); });
}

SYNAPSE_API int synapse_reset(SynapseHandle* handle, int level) {
    return guarded(handle, SYNAPSE_ERR, [&](SynapseHandle& h) { return synapse::reset(h, level); });
}

// Every argument is ignored and nothing is written through the pointers; each call, even with a
// null handle, prints to stderr and returns SYNAPSE_ERR.
SYNAPSE_API int synapse_get_layer_output(SynapseHandle* /*handle*/, const char* /*layerName*/, int* /*dimCount*/,
                                         int* /*shape*/, float** /*data*/) {
    std::fprintf(stderr, "[%s %s %d]: Not suported yet!\n", __FILE__, __func__, __LINE__);
    return SYNAPSE_ERR;
}

// Returns the pointer held by the exported synapse_ver_info, so both name the same string.
SYNAPSE_API const char* synapse_get_version(void) { return synapse_ver_info; }

}  // extern "C"
