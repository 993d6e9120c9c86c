// A stand-in for the single-image liveness library, for the action camera's
// tests: libStillward.so answering the type in VQ_STUB_STILLWARD_TYPE (1,
// real, when unset); VQ_STUB_STILLWARD_INIT makes its start fail with that
// code. Empty text: -1.

#include <cstdlib>

#define STUB_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
int g_handle;
int EnvInt(const char* name, int def) {
    const char* v = std::getenv(name);
    return v && v[0] ? std::atoi(v) : def;
}
}  // namespace

STUB_EXPORT int Stillward_InitThreads(int, const char* folder, int, int, void** handle) {
    if (!folder || !handle) return -1;
    const int rc = EnvInt("VQ_STUB_STILLWARD_INIT", 0);
    if (rc != 0) return rc;
    *handle = &g_handle;
    return 0;
}

STUB_EXPORT int Stillward_DetectLiveness4Img(void* handle, const char* text, const char*, int, int* type) {
    if (handle != &g_handle || !text || !text[0] || !type) return -1;
    *type = EnvInt("VQ_STUB_STILLWARD_TYPE", 1);
    return 0;
}

STUB_EXPORT int Stillward_FreeThreads(void** handle) {
    if (handle) *handle = nullptr;
    return 0;
}

STUB_EXPORT const char* Stillward_GetVersion() { return "stub stillward 1.0"; }
