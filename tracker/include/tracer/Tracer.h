#pragma once

// The detect-and-track front: one handle combines the face detector, the
// face analysis and the action liveness for a camera that runs an action
// liveness attempt frame by frame. The handle keeps the parameters, the
// samples kept during the attempt, the frame and screen checks and builds
// the report for a back end.
//
// A handle serves one caller thread at a time. The library starts no
// threads. Every function catches what goes wrong inside and answers with a
// TYPE_RET_TRACK code (functions without a result do nothing instead).

#include <stdbool.h>
#include <stdint.h>

#include "tracer/tracer_export.h"

#ifdef __cplusplus
extern "C" {
#endif

// Result codes; success is 0.
typedef enum TYPE_RET_TRACK {
    TRACK_OK = 0,
    // Empty frame after decoding (also null pixels or a size of 0), a
    // sample type outside 0 to 3, nothing kept to report or compare with;
    // also anything else that went wrong inside (out of memory).
    TRACK_ERR_EMPTY = 20000,
    // Unsupported format, or an encoded image that is not grey, BGR or BGRA.
    TRACK_ERR_FORMAT = 20001,
    TRACK_ERR_NO_FACE = 20002,
    // The face sizes are negative or reversed (the value was stored).
    TRACK_ERR_FACE_SIZE = 20004,
    // Unknown parameter key, or a value outside the key's range.
    TRACK_ERR_PARAM = 20005,
    // An op mask asks for a bit its loaded model does not carry (the value
    // was stored).
    TRACK_ERR_OP = 20006,
    // The function needs the "antihook" parameter and it is off.
    TRACK_ERR_ANTIHOOK = 20007,
    // Null or invalid handle, or a null required argument.
    TRACK_ERR_HANDLE = 20009,
    TRACK_ERR_DETECT_MODEL = 20010,
    TRACK_ERR_QUALITY_MODEL = 20012,
    TRACK_ERR_LIVENESS_MODEL = 20013,
    TRACK_ERR_DETECT = 20015,
    TRACK_ERR_QUALITY = 20018,
    // The back-end report is still too large at the lowest JPEG quality.
    TRACK_ERR_REPORT_SIZE = 20021,
} TYPE_RET_TRACK;

// Pixel formats of InputImage.format.
enum {
    TRACK_FORMAT_GREY = 0,
    TRACK_FORMAT_BGR = 1,
    TRACK_FORMAT_BGRA = 2,
    TRACK_FORMAT_I420 = 3,  // the three YUV forms: height x 3/2 rows of one byte
    TRACK_FORMAT_NV12 = 4,
    TRACK_FORMAT_NV21 = 5,
    TRACK_FORMAT_ENCODED = 6,  // `length` bytes of a JPEG, PNG, BMP or any form the decoder reads
};

// Per-frame options of vqFaceDetectTrack.
enum {
    TRACK_FLAG_KEYPOINTS = 0x04,   // key points of the analysed faces
    TRACK_FLAG_ALIGN = 0x08,       // key points and the 224 x 224 aligned face
    TRACK_FLAG_REQUALITY = 0x10,   // refill each face's quality from its analysis
    TRACK_FLAG_LIVENESS = 0x20,    // action liveness on the first face; the status word
    TRACK_FLAG_SILENT = 0x40,      // silent liveness on the first face (not with 0x20)
};

// One camera frame. The caller owns it and its pixels.
typedef struct InputImage {
    unsigned char* data;  // pixels, or the encoded image for format 6
    int32_t length;       // bytes of the encoded image (format 6 only)
    int32_t width;
    int32_t height;
    int32_t format;
    int32_t rotate;    // 0 none, 1 a quarter turn counter-clockwise, 2 half turn, 3 a quarter turn clockwise
    int32_t mirror;    // 0 none, 1 left to right, 2 upside down, 3 both; applied before rotate
    int32_t reserved;  // set 0
    int32_t stage;     // the action stage (1 prepare ... 512 light); 0 when no stage runs
    int64_t timestamp;  // capture time in milliseconds
    int32_t lightR;     // colour the screen shows in the light stage, -1 when none
    int32_t lightG;
    int32_t lightB;
    float lightValue;  // handed on with the frame; -1 when none
} InputImage;

// Quality of one face.
typedef struct FaceQuality {
    float faceConfidence;
    float clarity;  // the motion-blur score of the analysis
    float brightness;
    float yaw;
    float pitch;
    float roll;
    float mouthOpening;
    float leftEyeOpening;
    float rightEyeOpening;
    float glasses;     // 1 for ordinary glasses, else 0
    float sunglasses;  // 1 for sunglasses, else 0
    float skin;
    float mask;
    float occlusion;
    float analysisExtra[5];
} FaceQuality;

// One face found in a frame; fixed size, so callers pass an array of them.
typedef struct TrackedFace {
    int32_t valid;   // 1 in every record written
    int32_t faceId;  // -1: the front assigns no tracking id
    int32_t rect[4];  // x, y, width, height at the frame's full size, after mirroring and rotation
    float keyPoints[68][2];  // the first 9 (x, y) pairs are filled with the key-point option
    int32_t keyPointCount;   // 9
    float reserved;
    float pitch;
    float yaw;
    float roll;
    unsigned char alignedFace[224 * 224 * 3];  // BGR, rows top to bottom, with the alignment option
    int32_t alignedWidth;  // 224, 224, 3 when the face was cut; else 0, 0, 1
    int32_t alignedHeight;
    int32_t alignedChannels;
    FaceQuality quality;
    float attackScores[6];  // video, paper, border, mask, card, mask3d; -1 not computed
    float livenessConfidence;
    float reservedTail;
} TrackedFace;

// One image kept during an attempt. The caller allocates the record and
// its pixel buffer and zeroes everything but `data`.
typedef struct LivingImageSample {
    // The caller's pixel buffer. It must hold width x height x channels
    // bytes of the kept image, and the kept images have the camera frame's
    // size: allocate it from the size of the frames passed to
    // vqFaceDetectTrack (3 bytes a pixel). A null buffer copies no pixels.
    unsigned char* data;
    int32_t width;
    int32_t height;
    int32_t channels;
    int32_t faceId;       // type 0 only
    int32_t faceRect[4];  // x, y, width, height in the kept image
    float pose[3];        // pitch, yaw, roll
    int32_t keyPointCount;
    float reserved;
    int32_t stage;  // the stage in which the image was kept
    int32_t reservedWords[4];
    int32_t timestamp;       // milliseconds
    float keyPoints[68][2];  // not written
    FaceQuality quality;     // type 0 only: words 0 to 13 of the best image
} LivingImageSample;

// Creates a handle with its three models: the face detector's folder, the
// quality model (its file name holds "quality" and its op number, e.g.
// "quality63.bin") and the liveness model (e.g. "attack119.bin"). The key
// point model paths are recorded only. `loadMode` is not read; `device` -1
// runs on the processor. Null `err` gives null; otherwise *err receives 0
// or the load's code and the result is the handle or null.
TRACER_API void* vqCreateDetector(int* err, int loadMode, const char* detectModelFolder,
                                  const char* keyPointDetectModel, const char* keyPointTrackModel,
                                  const char* qualityModel, const char* livenessModel, int device);
// Destroys *handle and sets it to null.
TRACER_API void vqReleaseDetector(void** handle);
TRACER_API int vqGetParam(void* handle, const char* key, float* value);
TRACER_API int vqSetParam(void* handle, const char* key, float value);
// One frame: up to maxFaces records into `faces`, their number into
// *faceCount and, with flag 0x20, the stage result into *status (0 while
// no stage runs).
TRACER_API int vqFaceDetectTrack(void* handle, InputImage* image, TrackedFace* faces, int maxFaces,
                                 int* faceCount, int* status, int flags);
// Type 0 the best image of the attempt, 1 to 3 the images kept in the turn,
// mouth and eye stages.
TRACER_API int vqGetLivingImageSample(void* handle, int type, LivingImageSample* sample);
// Version text in a process-wide buffer, the same for every call and
// rebuilt by each; copy it, never free it.
TRACER_API const char* vqGetVersionInfo(void* handle);
// Starts a new attempt: stage, sample, light and missing-face state.
TRACER_API void resetLivenessTarget(void* handle);
// Logging and image saving into a time-stamped run folder under
// logFolder + "/varnoq" (folders 0700, files 0600); both off at creation.
TRACER_API void setLogAndSaveImage(void* handle, bool enableLog, const char* logFolder, bool saveImage);
// Scores the best image against the attack checks; *confidence of 0.5 or
// more means every computed score stayed at or below its threshold.
TRACER_API int vqVerifyBestImg(void* handle, float* confidence);
// Checks frames taken while the screen showed the action prompts; *pass 1
// when no frame showed a wrong turn and the best of them matches the best
// image. Needs "antihook".
TRACER_API int ScreenCheck(void* handle, InputImage** images, int count, unsigned char* pass);
// Records the frame's key to find replayed frames. Needs "antihook".
TRACER_API int vqCheckFrame(void* handle, InputImage* image);
// The attempt's report for a back end, in a process-wide buffer valid until
// the next report from any handle; copy it, never free it.
TRACER_API int InfoToTheBackend(void* handle, float riskDevice, char** message);

#ifdef __cplusplus
}  // extern "C"
#endif
