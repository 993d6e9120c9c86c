#include <algorithm>
#include <cstdio>

#include "fake/fake_vigil.h"

namespace fake {

ApertureState& Aperture() {
    static ApertureState state;
    return state;
}

ApertureCamInfo Camera(const char* vid, const char* pid) {
    ApertureCamInfo c{};
    std::snprintf(c.vid, sizeof c.vid, "%s", vid);
    std::snprintf(c.pid, sizeof c.pid, "%s", pid);
    return c;
}

}  // namespace fake

extern "C" {

int Aperture_GetCamCount(int* count) {
    const fake::ApertureState& s = fake::Aperture();
    *count = 0;
    // count is zeroed before the early return, so a failing call still leaves 0 behind.
    if (s.countResult != APERTURE_OK) return s.countResult;
    *count = static_cast<int>(s.cameras.size());
    return APERTURE_OK;
}

int Aperture_GetCamInfo(int index, ApertureCamInfo* out) {
    const fake::ApertureState& s = fake::Aperture();
    // Checks run in order: -1 gives APERTURE_ERR_HANDLE, and with two cameras index 2 gives
    // APERTURE_ERR_PARAM. Only an in-range index listed in failingIndexes gives
    // APERTURE_ERR_HANDLE.
    if (index < 0) return APERTURE_ERR_HANDLE;
    if (index >= static_cast<int>(s.cameras.size())) return APERTURE_ERR_PARAM;
    if (std::count(s.failingIndexes.begin(), s.failingIndexes.end(), index))
        return APERTURE_ERR_HANDLE;
    *out = s.cameras[index];
    // The stored entry's index is overwritten with the position asked for, so Camera() entries
    // need no index of their own.
    out->index = index;
    return APERTURE_OK;
}

}  // extern "C"
