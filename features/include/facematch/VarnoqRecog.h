#pragma once

// The face features library's C++ interface. A VarnoqRecog object loads one
// model description and turns cropped face images into feature rows (one
// row per image) and feature rows into calibrated similarity scores.
//
// Copies of an object share its loaded model: the model lives until the last
// copy lets it go. One object, and its copies, serve one thread at a time.
// Consistency checks inside the matrix code raise cv::Exception.

#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "facematch/facematch_export.h"
#include "facematch/vq_face_recog.h"

// Room FR_version needs, its terminating NUL included.
#define FR_VERSION_BYTES 64

// Copies the library's version text into dst: 0, or -1 for a null dst.
FACEMATCH_API int FR_version(char* dst);

class FACEMATCH_API VarnoqRecog {
public:
    VarnoqRecog();
    ~VarnoqRecog();
    VarnoqRecog(const VarnoqRecog& other);
    VarnoqRecog& operator=(const VarnoqRecog& other);

    // Loads a model description (its current model let go first). text is
    // not read. On failure the object is left empty and the code returned.
    FaceMatchError init(const std::string& modelXml, const std::string& text, FaceMatchPattern pattern,
                        int threadNum, const std::vector<int>& cpuIds);

    FaceMatchError GetModelVersion(std::string& version);
    // Bytes of one feature row.
    FaceMatchError GetFeatureLength(int& bytes);
    // The model makes 8-bit features.
    bool isQuantize();

    // Images: 8-bit grey or BGR face crops, one feature row each. Any size
    // is taken, but a model compares faces only when they are cut the way it
    // was trained: the public embedder wants faces aligned on the five-point
    // template (Prism's exported aligner does that).
    FaceMatchError GetFiledFeature(const cv::Mat& image, cv::Mat& out);
    FaceMatchError GetFiledFeature(const std::vector<cv::Mat>& images, cv::Mat& out);
    FaceMatchError GetProbeFeature(const cv::Mat& image, cv::Mat& out);
    FaceMatchError GetProbeFeature(const std::vector<cv::Mat>& images, cv::Mat& out);
    FaceMatchError ConvertFiledFeatureToProbeFeature(const cv::Mat& filed, cv::Mat& probe);
    // Probe rows x filed rows calibrated similarities (CV_32F).
    FaceMatchError ComputeSimilarity(const cv::Mat& probe, const cv::Mat& filed, cv::Mat& scores);

    // Symmetry features serve both sides of a comparison. Attribute records
    // are appended when asked for and the model has them.
    FaceMatchError GetSymmetryFeature(const std::vector<cv::Mat>& images, cv::Mat& out,
                                      std::vector<ST_FACE_ATTRIBUTE_FEA>* attributes = nullptr);
    FaceMatchError SymmetryComputeSimilarity(const cv::Mat& a, const cv::Mat& b, cv::Mat& scores);
    // The raw scores under the calibration.
    FaceMatchError LevelOneComputeSimilarity(const cv::Mat& a, const cv::Mat& b, cv::Mat& scores);

private:
    std::shared_ptr<VarnoqRecog_Impl> impl_;
};
