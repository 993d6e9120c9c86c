#include "dual/prism_api.h"

#include <atomic>
#include <cstring>

namespace vigil {
namespace dual {
namespace {

std::atomic<const PrismApi*> g_api{nullptr};

PrismHandle NoCreate(int* errcode, int, int, const char*, const char*, const char*, const char*,
                     const char*, const char*, bool) {
    if (errcode) *errcode = LIVENESS_ERR_HANDLE;
    return nullptr;
}
bool NoRelease(PrismHandle) { return false; }
bool NoFaceCb(PrismHandle, PrismFaceDetectCb, void*) { return false; }
bool NoLivenessCb(PrismHandle, PrismLivenessCb, void*) { return false; }
int NoParam(PrismHandle, DetectorParam*) { return LIVENESS_ERR_HANDLE; }
int NoPush(PrismHandle, DetectorImage*, DetectorImage*, DetectorImage*) { return LIVENESS_ERR_HANDLE; }
int NoDetect(PrismHandle, DetectorImage*, DetectFaceRect*, int*) { return LIVENESS_ERR_HANDLE; }
int NoLength(PrismHandle, int* length) {
    if (length) *length = 0;
    return LIVENESS_ERR_HANDLE;
}
int NoFeature(PrismHandle, DetectorImage*, int, int, int, int, int, bool, RecogFeatureInfo*) {
    return LIVENESS_ERR_HANDLE;
}
int NoCompare(PrismHandle, const void*, int, int, const void*, int, int, float*) {
    return LIVENESS_ERR_HANDLE;
}
void NoVersion(char* buffer) {
    if (buffer) std::strcpy(buffer, "liveness library not available");
}

const PrismApi kUnavailable = {
    &NoCreate, &NoRelease, &NoFaceCb, &NoLivenessCb, &NoParam,   &NoParam,
    &NoPush,   &NoDetect,  &NoLength, &NoFeature,    &NoCompare, &NoVersion,
};

}  // namespace

const PrismApi& LinkedPrismApi() { return kUnavailable; }

const PrismApi* CurrentPrismApi() {
    const PrismApi* api = g_api.load();
    return api ? api : &LinkedPrismApi();
}

void SetPrismApi(const PrismApi* api) { g_api.store(api); }

}  // namespace dual
}  // namespace vigil
