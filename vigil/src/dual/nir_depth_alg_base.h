#pragma once
// CNirDepthAlgBase: the liveness detector of a dual camera. It owns the one
// handle of the liveness algorithm library, creates, configures, feeds and
// releases it, turns the library's two callbacks into two operations each
// camera supplies, and carries the face-feature operations of the SDK.
//
// Locks: m_handleLock serialises creation, release, parameters and pushes.
// Without the library's multi-thread mode both callbacks run inside
// DetectorPushFrame with m_handleLock held, so the callbacks never call the
// operations that take it. Detection and the feature operations do not take
// m_handleLock (they run beside a push); they hold m_lifeLock shared, which
// release takes exclusively, so a release from another thread waits for
// them instead of pulling the handle from under them.

#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "dual/prism_api.h"
#include "vigil/vigil.h"

struct CLDCamConfig;

namespace vigil {
namespace dual {

// Result codes of the feature operations beyond the SDK's own names.
enum {
    kErrPictureDecode = -32,  // the picture, or a feature, does not decode
    kErrNoFace = -33,         // no face in the picture
    kErrSimilarity = -34,     // the comparison failed
    kErrManyFaces = -35,      // more than one face in the picture
};

// Folder of the detector's models: the working directory's
// "AlgorithmModel/", or the absolute folder VIGIL_MODEL_DIR names (test
// programs and installs that keep models elsewhere). Ends with '/'.
std::string ModelFolder();

// Bytes base64 text of n bytes takes, its terminator included.
int Base64Size(int n);

// The detector parameters the SDK's settings decide, written over what the
// library returned (other fields are kept). combined: the combined-frame
// camera (depth integrity, no region of interest, no ROI clamp).
void MapDetectorParam(const CLDCamConfig& cfg, bool combined, DetectorParam* p);

class CNirDepthAlgBase {
public:
    CNirDepthAlgBase();
    virtual ~CNirDepthAlgBase();
    CNirDepthAlgBase(const CNirDepthAlgBase&) = delete;
    CNirDepthAlgBase& operator=(const CNirDepthAlgBase&) = delete;

    // The library's callbacks, as each camera handles them.
    virtual void OnVisFaceDetectCallback(const DetectorImage* color, const DetectorImage* processed,
                                         int32_t timestamp, int errorCode,
                                         const DetectFaceInfo* faces, int faceCount) = 0;
    virtual void OnNirLivenessDetectCallback(const DetectorImage* img1, const DetectorImage* img2,
                                             const DetectorImage* img3, const DetectorImage* img4,
                                             int32_t timestamp, int errorCode,
                                             const DetectFaceInfo* faces,
                                             const FaceLivenessResult* results, int count) = 0;

    // 0; -12 a detector exists or the library refused; -13 the settings file
    // cannot be read.
    int CreateLivenessDetector(bool structuredLight, bool faceCompare, bool multiThread);
    void ReleaseLivenessDetector();
    bool HasDetector();

    // 0; -4 no detector; -12 the library refused.
    int DetectorGetParam(DetectorParam* param);
    int DetectorSetParam(DetectorParam param);
    int DetectorPushFrame(DetectorImage* color, DetectorImage* ir, DetectorImage* depth);
    // 0 with *count faces written (capacity on entry); -12 no detector or
    // the library refused.
    int Detector_DetectFace(DetectorImage* image, DetectFaceRect* rects, int* count);

    // Face features (mode flags as the SDK's feature functions pass them).
    int Detector_GetFeatureLength(int* length);
    int Detector_FaceGetFeature(bool inBase64, const VigilFaceRect* crop, const char* pic,
                                int picLen, bool outBase64, char* dst, int dstLen, int* outLen);
    int Detector_FeatureComparePicPic(bool inBase64, const VigilFaceRect* crop, const char* pic1,
                                      int len1, const char* pic2, int len2, float* score);
    int Detector_FaceComparePicFeature(bool inBase64, const VigilFaceRect* crop, const char* pic,
                                       int picLen, const char* feature, int featureLen,
                                       int featureCount, float* scores);
    int Detector_FeatureCompareFeatureFeature(bool inBase64, const char* feature1, int len1,
                                              int count1, const char* feature2, int len2,
                                              int count2, float* scores);

    // The library's callbacks; user is the CNirDepthAlgBase part.
    static void VisFaceDetectCallback(void* user, const DetectorImage* image,
                                      const DetectorImage* processed, int32_t timestamp,
                                      int errcode, const DetectFaceInfo* faces, int faceCount);
    static void NirLivenessDetectCallback(void* user, const DetectorImage* color,
                                          const DetectorImage* processed, const DetectorImage* ir,
                                          const DetectorImage* depth, int32_t timestamp,
                                          int errcode, const DetectFaceInfo* faces,
                                          const FaceLivenessResult* results, int count);

protected:
    const PrismApi* m_prism;
    PrismHandle m_handle = nullptr;  // guarded by m_handleLock (writes also by m_lifeLock)
    std::mutex m_handleLock;
    std::shared_mutex m_lifeLock;
    bool m_faceCompare = false;

private:
    // The feature of the one face in a picture into out (raw bytes).
    int ExtractFeature(const char* who, bool inBase64, const VigilFaceRect* crop, const char* pic,
                       int picLen, int featureLength, std::vector<unsigned char>* out);
    int FeatureLengthLocked(int* length);
};

}  // namespace dual
}  // namespace vigil
