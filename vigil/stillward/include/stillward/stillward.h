#pragma once

// Single-image liveness: is the face in one picture real, or a photo, a
// screen or a mask? The action camera loads this library at run time for
// its front anti-hack check and hands it the best face as a base64 JPEG.
//
// The model is one network package, "stillward.syn", in the model folder:
// a two-class net over the whole picture (input n x 3 x h x w, BGR, values
// 0..255; output 1 x 2: attack, real scores). The picture is resized to the
// net's input; the real score after a softmax is compared with
// STILLWARD_REAL_THRESHOLD.

#include "stillward/stillward_export.h"

#ifdef __cplusplus
extern "C" {
#endif

// A softmax real score at or above this is a real face.
#define STILLWARD_REAL_THRESHOLD 0.5f

enum {
    STILLWARD_OK = 0,
    STILLWARD_ERR_ARGUMENT = -1,  // null handle, text or output; an unusable folder
    STILLWARD_ERR_MODEL = -2,     // the package is missing or not a two-class net
    STILLWARD_ERR_IMAGE = -3,     // the text is not base64 of a decodable picture
    STILLWARD_ERR_RUN = -4,       // the net did not run
};

// Answers of Stillward_DetectLiveness4Img.
enum {
    STILLWARD_TYPE_REAL = 1,
    STILLWARD_TYPE_ATTACK = 2,
};

// Loads modelFolder/stillward.syn. threads: processor threads of the net
// (1 when below 1); option is kept for callers that pass one and not read;
// device -1 or 0 the processor, 1 the OpenCL device when there is one.
// 0 and a handle, or a negative code and a null handle.
STILLWARD_API int Stillward_InitThreads(int threads, const char* modelFolder, int option, int device,
                                        void** handle);
// Judges one base64 JPEG (or PNG, BMP) text: 0 with *type 1 (real) or 2
// (attack), or a negative code. logName and flags are accepted and not
// used: the library writes no files.
STILLWARD_API int Stillward_DetectLiveness4Img(void* handle, const char* base64Image, const char* logName,
                                               int flags, int* type);
// Frees *handle and sets it to null.
STILLWARD_API int Stillward_FreeThreads(void** handle);
STILLWARD_API const char* Stillward_GetVersion(void);

#ifdef __cplusplus
}  // extern "C"
#endif
