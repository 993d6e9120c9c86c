#pragma once

// The face features library's C interface: one handle per loaded model
// description. A handle extracts feature rows from cropped face images and
// scores the similarity of feature rows.
//
// Calls on one handle are serialised inside the library; different handles
// are independent. Every function catches what goes wrong inside and answers
// with a FaceMatchError code.

#include <stdint.h>

#include "facematch/facematch_export.h"

#ifdef __cplusplus
extern "C" {
#endif

// Result of every operation.
typedef enum FaceMatchError {
    FACEMATCH_OK = 0,
    // An image channel count other than 1 or 3; a NET without Weights,
    // OutFeature or Flip, or a description without networks or LDA; an
    // output name no network output carries; conversion of 8-bit features.
    FACEMATCH_E_INVALID = 1,
    // The description or one of its matrix files is missing, unreadable or
    // inconsistent.
    FACEMATCH_E_MODEL_FILE = 2,
    // No model loaded, or the loaded model cannot do this.
    FACEMATCH_E_NOT_LOADED = 3,
    // The caller's output buffer is smaller than the features.
    FACEMATCH_E_BUFFER_TOO_SMALL = 6,
    // The description has no VERSION element.
    FACEMATCH_E_NO_VERSION = 7,
    // A null or unknown pointer, a non-positive count or size, or feature
    // rows of another size than the model's.
    FACEMATCH_E_ARGUMENT = 8,
    // An image the network cannot take.
    FACEMATCH_E_IMAGE = 9,
    // A network run failed, or something unexpected went wrong inside.
    FACEMATCH_E_INFERENCE = 10,
    // A network file cannot be loaded or is unusable.
    FACEMATCH_E_NETWORK_FILE = 11,
} FaceMatchError;

// What a handle loads. Any value other than 0 makes a description with a
// PLDA model load no network: the handle then only compares.
typedef enum FaceMatchPattern {
    FACEMATCH_PATTERN_EXTRACT = 0,
    FACEMATCH_PATTERN_COMPARE = 1,
} FaceMatchPattern;

typedef struct VarnoqRecog_Impl* FaceMatchHandle;

// Attributes of one image from a model whose networks list six outputs:
// the first value of the second output, then position and value of the
// maximum of the third to sixth outputs.
typedef struct ST_FACE_ATTRIBUTE_FEA {
    float value0;
    int32_t index1;
    float max1;
    int32_t index2;
    float max2;
    int32_t index3;
    float max3;
    int32_t index4;
    float max4;
} ST_FACE_ATTRIBUTE_FEA;

// Room vq_face_recog_GetVersion needs in `out`, its terminating NUL included.
#define VQ_FACE_RECOG_VERSION_BYTES 256

// Writes "#<library version>" into out, then, when the description names a
// VERSION, "#<library version>#<model version>" (the model's text is cut so
// that the whole fits VQ_FACE_RECOG_VERSION_BYTES). 2 when the description
// cannot be read, 7 without VERSION, 8 for a null out.
FACEMATCH_API FaceMatchError vq_face_recog_GetVersion(char* out, const char* modelXml);

// Loads a model description into a new handle. text is not read. A negative
// threadNum runs the networks on the GPU; otherwise the first threadNum ids
// of cpuIds (when given) pin the CPU threads. On failure *handle becomes null.
FACEMATCH_API FaceMatchError vq_face_recog_create_handle(FaceMatchHandle* handle, const char* text,
                                                         const char* modelXml, int pattern, const int* cpuIds,
                                                         int threadNum);
// Always 0; null and unknown handles are ignored. A call running on another
// thread finishes first.
FACEMATCH_API FaceMatchError vq_face_recog_release_handle(FaceMatchHandle handle);

// Bytes of one feature row, -1 for a null or unknown handle.
FACEMATCH_API int vq_face_recog_get_feature_length(FaceMatchHandle handle);

// Extraction: count images back to back, each height rows of width pixels
// of channels bytes (1 grey, 3 BGR). On entry *inoutBytes is the room in
// out; on success the rows are written and *inoutBytes becomes the size of
// ONE row. 6 when the room is too small (*inoutBytes unchanged).
FACEMATCH_API FaceMatchError vq_face_recog_GetFiledFeature(FaceMatchHandle handle, const unsigned char* images,
                                                           int count, int width, int height, int channels,
                                                           void* out, unsigned* inoutBytes);
FACEMATCH_API FaceMatchError vq_face_recog_GetProbeFeature(FaceMatchHandle handle, const unsigned char* images,
                                                           int count, int width, int height, int channels,
                                                           void* out, unsigned* inoutBytes);
FACEMATCH_API FaceMatchError vq_face_recog_SymmetryFeature(FaceMatchHandle handle, const unsigned char* images,
                                                           int count, int width, int height, int channels,
                                                           void* out, unsigned* inoutBytes);
// As vq_face_recog_SymmetryFeature, plus one record per image in attributes
// (count records). 10 when the model gives no records; the features are
// written all the same.
FACEMATCH_API FaceMatchError vq_face_recog_SymmetryFeatureAndAttribute(FaceMatchHandle handle,
                                                                       const unsigned char* images, int count,
                                                                       int width, int height, int channels,
                                                                       void* out, ST_FACE_ATTRIBUTE_FEA* attributes,
                                                                       unsigned* inoutBytes);

// Scores of rowsA x rowsB pairs, row-major, into scores. Both sets have the
// handle's row size (vq_face_recog_get_feature_length).
FACEMATCH_API FaceMatchError vq_face_recog_ComputeMatchScore(FaceMatchHandle handle, const void* featuresA,
                                                             unsigned bytesPerRowA, int rowsA,
                                                             const void* featuresB, unsigned bytesPerRowB,
                                                             int rowsB, float* scores);
FACEMATCH_API FaceMatchError vq_face_recog_SymmetryComputeMatchScore(FaceMatchHandle handle, const void* featuresA,
                                                                     unsigned bytesPerRowA, int rowsA,
                                                                     const void* featuresB, unsigned bytesPerRowB,
                                                                     int rowsB, float* scores);

// Float filed rows to float probe rows of the same size (probe may be filed
// itself). 1 for a model with 8-bit features.
FACEMATCH_API FaceMatchError vq_face_recog_ConvertFiledFeatureToProbeFeature(FaceMatchHandle handle,
                                                                             const float* filed, int bytesPerRow,
                                                                             int rows, float* probe);

// Writes one synthetic probe row (the handle's row size) into buf: zeros,
// then 1000.0 and 1.0 as its last two floats. 8 for rows under 8 bytes.
FACEMATCH_API FaceMatchError vq_face_recog_generate_Probe_feature(FaceMatchHandle handle, float* buf);

#ifdef __cplusplus
}
#endif
