// Comparison of feature rows: each PLDA model's scores over its column
// block, averaged over the models.
#include "VarnoqRecog_Impl.h"

// Stops through CV_Assert, raising a cv::Exception, instead of returning an error code. Both
// operands must be 2-D matrices of FeatureType with the same nonzero column count. When a PLDA
// model is loaded, that count must also equal FeatureColumns, so every model's column block lies
// inside each row.
void VarnoqRecog_Impl::CheckComparable(const cv::Mat& A, const cv::Mat& B) const {
    // Rows of another kind or size would make the products read past them.
    CV_Assert(A.dims == 2 && B.dims == 2 && A.type() == FeatureType() && B.type() == FeatureType());
    CV_Assert(A.cols == B.cols && A.cols > 0);
    CV_Assert(!plda_ || A.cols == FeatureColumns());
}

// Adds each model's A.rows x B.rows score matrix and divides by the model count. With two models
// scoring a pair 0.8 and 0.4, the result is 0.6. offset steps through the row one model block at a
// time. Each PLDA block holds the model's feature length plus 2 float columns, or plus 4 byte
// columns when quantised.
FaceMatchError VarnoqRecog_Impl::Compare(ScoreKind kind, const cv::Mat& A, const cv::Mat& B, cv::Mat& scores) {
    if (!initialised_) return FACEMATCH_E_NOT_LOADED;
    CheckComparable(A, B);
    cv::Mat sum = cv::Mat::zeros(A.rows, B.rows, CV_32F);
    // With no rows on either side, the result is a zero-size matrix of the right shape, and no
    // model is consulted.
    if (A.rows == 0 || B.rows == 0) {
        scores = sum;
        return FACEMATCH_OK;
    }
    int offset = 0;
    for (size_t i = 0; i < vPlda_.size(); ++i) {
        const PldaModel& model = *vPlda_[i];
        const int pldaWidth = vFeaLen_[i] + (quantize_ ? 4 : 2);
        cv::Mat s;
        // Without PLDA, cosine scoring takes the full width of B for each model, and LevelOne
        // scoring takes no offset at all.
        if (!plda_) {
            if (kind == ScoreKind::LevelOne) {
                model.LevelOneCosineScore(A, B, s);
            } else {
                model.CosineScore(A, B, s, B.cols, offset);
                offset += B.cols;
            }
        } else {
            switch (kind) {
            case ScoreKind::Match:
                if (quantize_)
                    model.QuantPldaScore(A, B, s, pldaWidth, offset);
                else
                    model.PldaScore(A, B, s, pldaWidth, offset);
                break;
            case ScoreKind::Symmetry:
                model.SymmetryScore(A, B, s, pldaWidth, offset);
                break;
            case ScoreKind::LevelOne:
                model.LevelOnePldaScore(A, B, s, pldaWidth, offset);
                break;
            }
            // The offset moves by the block width whichever score kind was chosen, so all kinds
            // read the same layout.
            offset += pldaWidth;
        }
        sum += s;
    }
    scores = sum / static_cast<double>(vPlda_.size());
    return FACEMATCH_OK;
}

FaceMatchError VarnoqRecog_Impl::ComputeSimilarity(const cv::Mat& A, const cv::Mat& B, cv::Mat& scores) {
    return Compare(ScoreKind::Match, A, B, scores);
}

FaceMatchError VarnoqRecog_Impl::SymmetryComputeSimilarity(const cv::Mat& A, const cv::Mat& B, cv::Mat& scores) {
    return Compare(ScoreKind::Symmetry, A, B, scores);
}

FaceMatchError VarnoqRecog_Impl::LevelOneComputeSimilarity(const cv::Mat& A, const cv::Mat& B, cv::Mat& scores) {
    return Compare(ScoreKind::LevelOne, A, B, scores);
}
