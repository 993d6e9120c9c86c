#pragma once
// The liveness algorithm library as the dual cameras call it: one table of
// its C functions. The cameras reach the library only through this table, so
// a test can put a scripted detector in its place. Records and codes are the
// library's own (prism/liveness_records.h).

#include <cstdint>

#include "prism/liveness_records.h"

namespace vigil {
namespace dual {

// Face-detect callback: the colour frame as converted, the processed frame,
// the frame's timestamp, the stage's result code and the faces found.
using PrismFaceDetectCb = void (*)(void* user, const DetectorImage* image,
                                   const DetectorImage* processed, int32_t timestamp, int errcode,
                                   const DetectFaceInfo* faces, int faceCount);
// Liveness callback: colour, processed colour, infrared and depth frames
// (the last two may be null), the colour frame's timestamp, the decision's
// result code, the faces and one verdict per face.
using PrismLivenessCb = void (*)(void* user, const DetectorImage* color,
                                 const DetectorImage* processed, const DetectorImage* ir,
                                 const DetectorImage* depth, int32_t timestamp, int errcode,
                                 const DetectFaceInfo* faces, const FaceLivenessResult* results,
                                 int count);

using PrismHandle = void*;

struct PrismApi {
    PrismHandle (*createDetector)(int* errcode, int modelMode, int livenessMode,
                                  const char* configFile, const char* faceDetectFile,
                                  const char* keypointFile, const char* qualityFile,
                                  const char* livenessFile, const char* recogFile,
                                  bool multiThread);
    bool (*releaseDetector)(PrismHandle h);
    bool (*setFaceDetectCallback)(PrismHandle h, PrismFaceDetectCb cb, void* user);
    bool (*setLivenessDetectCallback)(PrismHandle h, PrismLivenessCb cb, void* user);
    int (*getDetectorParam)(PrismHandle h, DetectorParam* param);
    int (*setDetectorParam)(PrismHandle h, const DetectorParam* param);
    int (*pushFrameImageAll)(PrismHandle h, const DetectorImage* color, const DetectorImage* ir,
                             const DetectorImage* depth);
    int (*faceDetect)(PrismHandle h, const DetectorImage* image, DetectFaceRect* rects, int* count);
    int (*getRecogFeatureLength)(PrismHandle h, int* length);
    int (*getFaceRecogFeature)(PrismHandle h, const DetectorImage* image, int x, int y, int width,
                               int height, int featureType, bool cropOnly, RecogFeatureInfo* out);
    int (*computeRecogSimilarity)(PrismHandle h, const void* featuresA, int lengthA, int countA,
                                  const void* featuresB, int lengthB, int countB, float* scores);
    // Writes the version text into a buffer of 256 bytes.
    void (*getVersionInfo)(char* buffer);
};

// The table new dual cameras take: the library's own functions, or the one
// set with SetPrismApi.
const PrismApi* CurrentPrismApi();
// Replaces the table for cameras made afterwards (null: back to the
// library's own). Tests only; not thread-safe against camera creation.
void SetPrismApi(const PrismApi* api);

// The library's own functions; in a build without the library, a table that
// refuses every detector (creation answers LIVENESS_ERR_HANDLE).
const PrismApi& LinkedPrismApi();

}  // namespace dual
}  // namespace vigil
