/*
 * Turns a camera type into a new camera object by searching a fixed table of built-in classes
 * first and then a mutex-guarded list of types added at run time. Built-in entries always take
 * precedence and cannot be overridden. The added list keeps at most one maker per type, because
 * registering a type again replaces its old entry.
 */
#include "camera_factory.h"

#include <mutex>
#include <new>
#include <vector>

#include "dual/crystal_cam.h"
#include "action/actcam.h"
#include "fsl3d_cam.h"
#include "vigil_log.h"

namespace vigil {
namespace {

struct CameraType {
    int type;
    const char* name;
    CameraMaker maker;  // null: the class is not part of this build
};

// The camera classes of the SDK. A type whose class is not part of this
// build is refused as not supported.
const CameraType kCameraTypes[] = {
    {LDCAM_TYPE_ACTION, "CLDActCam", &MakeActCamera},
    {LDCAM_TYPE_NIR_DUAL, "CLDNirDualCam", &MakeNirDualCamera},
    {LDCAM_TYPE_3D, "CLDFSL3DCam", &MakeFsl3dCamera},
    {LDCAM_TYPE_CRYSTAL, "CLDCrystalDeroviCam", &MakeCrystalCamera},
};

std::mutex g_extraLock;
std::vector<CameraType> g_extra;

const CameraType* FindBuiltIn(int camType) {
    for (const CameraType& t : kCameraTypes) {
        if (t.type == camType) return &t;
    }
    return nullptr;
}

}  // namespace

int MakeCamera(int camType, CLDCamera** out) {
    CameraMaker maker = nullptr;
    if (const CameraType* t = FindBuiltIn(camType)) {
        if (!t->maker) {
            VLOG_ERR("ld cam type %d (%s) is not supported by this build\n", camType, t->name);
            return VIGIL_ERR_NOT_SUPPORTED;
        }
        maker = t->maker;
    } else {
        // The lock covers only the search; the maker is called after the guard has gone out of
        // scope.
        std::lock_guard<std::mutex> lock(g_extraLock);
        for (const CameraType& t : g_extra) {
            if (t.type == camType) maker = t.maker;
        }
    }
    if (!maker) {
        VLOG_ERR("unsupported ld cam type: %d\n", camType);
        return VIGIL_ERR_INVALID;
    }
    CLDCamera* cam = nullptr;
    // A maker that throws bad_alloc is handled like one that returns null: both end in
    // VIGIL_ERR_NO_MEMORY.
    try {
        cam = maker();
    } catch (const std::bad_alloc&) {
        cam = nullptr;
    }
    if (!cam) {
        VLOG_ERR("Vigil_Init: no memory\n");
        return VIGIL_ERR_NO_MEMORY;
    }
    *out = cam;
    return VIGIL_OK;
}

bool RegisterCameraMaker(int camType, CameraMaker maker) {
    if (FindBuiltIn(camType)) return false;
    std::lock_guard<std::mutex> lock(g_extraLock);
    // Any earlier entry for the type is removed first, so a null maker leaves the type
    // unregistered and a non-null one replaces the old maker.
    for (size_t i = 0; i < g_extra.size(); ++i) {
        if (g_extra[i].type == camType) {
            g_extra.erase(g_extra.begin() + static_cast<long>(i));
            break;
        }
    }
    if (maker) g_extra.push_back({camType, "extra", maker});
    return true;
}

}  // namespace vigil
