#pragma once

// The implementation object behind VarnoqRecog and the C handles: the
// networks of a model description, its PLDA back end, feature extraction
// and comparison. Not thread-safe: its scratch matrices are members.

#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "ModelDescription.h"
#include "PldaModel.h"
#include "facematch/vq_face_recog.h"
#include "synapsev2/Synapse.h"

struct VarnoqRecog_Impl {
public:
    VarnoqRecog_Impl();
    ~VarnoqRecog_Impl();
    VarnoqRecog_Impl(const VarnoqRecog_Impl&) = delete;
    VarnoqRecog_Impl& operator=(const VarnoqRecog_Impl&) = delete;

    // Loads a model description once; the object is unusable after a
    // non-zero result.
    FaceMatchError Init(const std::string& modelXml, const std::string& text, int pattern, int threadNum,
                        const std::vector<int>& cpuIds);

    bool Initialised() const { return initialised_; }
    bool IsQuantize() const { return quantize_; }
    const std::string& ModelVersion() const { return modelVersion_; }
    // Bytes of one feature row.
    int FeatureBytes() const;
    // Columns of one feature row in the matrices this object makes and
    // takes, and their element type (CV_8SC1 or CV_32FC1).
    int FeatureColumns() const;
    int FeatureType() const { return quantize_ ? CV_8SC1 : CV_32FC1; }

    FaceMatchError GetFiledFeature(const std::vector<cv::Mat>& images, cv::Mat& out, bool keepFloat);
    FaceMatchError GetProbeFeature(const std::vector<cv::Mat>& images, cv::Mat& out);
    FaceMatchError ConvertFiledFeatureToProbeFeature(const cv::Mat& filed, cv::Mat& probe);
    FaceMatchError GetSymmetryFeature(const std::vector<cv::Mat>& images, cv::Mat& out,
                                      std::vector<ST_FACE_ATTRIBUTE_FEA>* attributes);

    FaceMatchError ComputeSimilarity(const cv::Mat& A, const cv::Mat& B, cv::Mat& scores);
    FaceMatchError SymmetryComputeSimilarity(const cv::Mat& A, const cv::Mat& B, cv::Mat& scores);
    FaceMatchError LevelOneComputeSimilarity(const cv::Mat& A, const cv::Mat& B, cv::Mat& scores);

private:
    FaceMatchError LoadPldaXml(const ModelDescription& d, const std::string& folder, int pattern, int threadNum,
                               const std::vector<int>& cpuIds);
    FaceMatchError LoadNet(const NetDescription& net, const std::string& folder, int threadNum,
                           const std::vector<int>& cpuIds);
    FaceMatchError LoadLda(const LdaDescription& lda, const std::string& folder);
    FaceMatchError ProbeOutputOrder();

    // Feature length of the networks (F).
    int NetFeatureLength() const;
    FaceMatchError CheckImages(const std::vector<cv::Mat>& images) const;
    // One image through network k; its outputs stay in outShapes_/outData_.
    FaceMatchError RunNet(size_t k, const cv::Mat& image, bool mirrorPath);
    // Copies the F feature values of the last run into dst.
    FaceMatchError TakeFeature(float* dst) const;
    // The attribute record of the last run, when the model has one.
    void TakeAttributes(std::vector<ST_FACE_ATTRIBUTE_FEA>* attributes) const;
    FaceMatchError RawFeatures(const std::vector<cv::Mat>& images, std::vector<ST_FACE_ATTRIBUTE_FEA>* attributes);
    void CheckComparable(const cv::Mat& A, const cv::Mat& B) const;

    enum class ScoreKind { Match, Symmetry, LevelOne };
    FaceMatchError Compare(ScoreKind kind, const cv::Mat& A, const cv::Mat& B, cv::Mat& scores);

    std::vector<std::unique_ptr<Synapse>> vNets_;
    std::vector<bool> vFlipFlag_;
    std::vector<bool> vEncodeFlag_;
    std::vector<std::vector<int>> vInputShape_;
    std::vector<std::string> vOutName_;
    std::vector<int> vOutLen_;
    std::vector<int> vOutIndex_;
    std::vector<std::unique_ptr<PldaModel>> vPlda_;
    std::vector<int> vFeaLen_;
    int feaLen_ = 0;
    bool plda_ = false;
    bool pca_ = false;
    bool quantize_ = false;
    int pcaRows_ = 0;
    int pcaCols_ = 0;
    std::string modelType_;
    std::string modelVersion_;
    bool initialised_ = false;

    // Per-call scratch: raw features (images x F) and the last run's outputs.
    cv::Mat rawFea_;
    std::vector<std::vector<int>> outShapes_;
    std::vector<float*> outData_;
};
