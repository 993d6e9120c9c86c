/*
 * Holds the process-wide table of liveness library entry points that dual cameras call through. An
 * atomic pointer selects a table set by SetPrismApi. While that pointer is null, CurrentPrismApi
 * answers with kLinked. kLinked points at the library's functions when VIGIL_HAVE_PRISM is
 * defined, and otherwise at local stubs that fail every call with LIVENESS_ERR_HANDLE.
 */
#include "dual/prism_api.h"

#include <atomic>
#include <cstring>

#ifdef VIGIL_HAVE_PRISM
#include "prism/prism_api.h"
#endif

namespace vigil {
namespace dual {
namespace {

// Not owned: a table passed to SetPrismApi must stay valid for as long as cameras may read it.
// Null means the linked table.
std::atomic<const PrismApi*> g_api{nullptr};

#ifndef VIGIL_HAVE_PRISM
// Creation fails outright: errcode, when given, gets LIVENESS_ERR_HANDLE and no handle is
// returned.
PrismHandle NoCreate(int* errcode, int, int, const char*, const char*, const char*, const char*,
                     const char*, const char*, bool) {
    if (errcode) *errcode = LIVENESS_ERR_HANDLE;
    return nullptr;
}
bool NoRelease(PrismHandle) { return false; }
bool NoFaceCb(PrismHandle, PrismFaceDetectCb, void*) { return false; }
bool NoLivenessCb(PrismHandle, PrismLivenessCb, void*) { return false; }
int NoParam(PrismHandle, DetectorParam*) { return LIVENESS_ERR_HANDLE; }
int NoSetParam(PrismHandle, const DetectorParam*) { return LIVENESS_ERR_HANDLE; }
int NoPush(PrismHandle, const DetectorImage*, const DetectorImage*, const DetectorImage*) {
    return LIVENESS_ERR_HANDLE;
}
int NoDetect(PrismHandle, const DetectorImage*, DetectFaceRect*, int*) { return LIVENESS_ERR_HANDLE; }
// Zeroes the length so that a caller reading it despite the error sees no feature size.
int NoLength(PrismHandle, int* length) {
    if (length) *length = 0;
    return LIVENESS_ERR_HANDLE;
}
int NoFeature(PrismHandle, const DetectorImage*, int, int, int, int, int, bool, RecogFeatureInfo*) {
    return LIVENESS_ERR_HANDLE;
}
int NoCompare(PrismHandle, const void*, int, int, const void*, int, int, float*) {
    return LIVENESS_ERR_HANDLE;
}
void NoVersion(char* buffer) {
    if (buffer) std::strcpy(buffer, "liveness library not available");
}

#endif

#ifdef VIGIL_HAVE_PRISM
// Positional initialisers, in the field order of PrismApi.
const PrismApi kLinked = {
    &vqCreateDetector,        &vqReleaseDetector,   &vqSetFaceDetectCallback,
    &vqSetLivenessDetectCallback, &vqGetDetectorParam, &vqSetDetectorParam,
    &vqPushFrameImageAll,     &vqFaceDetect,        &vqGetRecogFeatureLength,
    &vqGetFaceRecogFeature,   &vqComputeRecogSimilarity, &vqGetVersionInfo,
};
#else
const PrismApi kLinked = {
    &NoCreate, &NoRelease, &NoFaceCb, &NoLivenessCb, &NoParam,   &NoSetParam,
    &NoPush,   &NoDetect,  &NoLength, &NoFeature,    &NoCompare, &NoVersion,
};
#endif

}  // namespace

const PrismApi& LinkedPrismApi() { return kLinked; }

const PrismApi* CurrentPrismApi() {
    const PrismApi* api = g_api.load();
    return api ? api : &LinkedPrismApi();
}

void SetPrismApi(const PrismApi* api) { g_api.store(api); }

}  // namespace dual
}  // namespace vigil
