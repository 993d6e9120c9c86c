#pragma once
// Recording stand-ins of the Vigil_ and Aperture_ functions the facade calls:
// each records its name, handle and arguments and returns a set result, so a
// test sees exactly what an export handed on.

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "aperture/aperture.h"
#include "vigil/vigil.h"

namespace fake {

// An argument as a call records it: ints and pointers alike.
template <typename T>
intptr_t A(T v) {
    if constexpr (std::is_pointer_v<T>)
        return reinterpret_cast<intptr_t>(v);
    else
        return static_cast<intptr_t>(v);
}

struct Call {
    std::string fn;
    hLDCam handle = nullptr;
    std::vector<intptr_t> args;  // ints and pointers, in the order received
};

struct VigilState {
    std::vector<Call> calls;
    int result = 0;      // what every recorded function returns
    int initResult = 0;  // what Vigil_Init returns
    int cameraStatus = 0;
    VigilEventCallback eventCb = nullptr;
    void* eventUser = nullptr;
};

// The handle a successful Vigil_Init hands out.
hLDCam Handle();
VigilState& Vigil();
void ResetVigil();

struct ApertureState {
    int countResult = APERTURE_OK;  // APERTURE_ERR_NOT_INIT: no engine made yet
    std::vector<ApertureCamInfo> cameras;
    std::vector<int> failingIndexes;  // Aperture_GetCamInfo answers APERTURE_ERR_HANDLE
};

ApertureState& Aperture();
ApertureCamInfo Camera(const char* vid, const char* pid);

}  // namespace fake
