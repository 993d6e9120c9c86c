// Loading a model description: its networks, output positions and back end.
#include "VarnoqRecog_Impl.h"

#include <cstdio>

namespace {

// Every output's length: the product of its extents after the first.
int outputLength(const std::vector<int>& shape) {
    // The product is formed in long long. A shape {1, 512, 1, 1} gives 512. A zero or negative
    // extent, or a product above INT32_MAX, gives 0, which NetFeatureLength treats as no feature
    // output. A shape with fewer than two extents gives 1.
    long long n = 1;
    for (size_t i = 1; i < shape.size(); ++i) n *= shape[i];
    return n > 0 && n <= INT32_MAX ? static_cast<int>(n) : 0;
}

}  // namespace

VarnoqRecog_Impl::VarnoqRecog_Impl() = default;
VarnoqRecog_Impl::~VarnoqRecog_Impl() = default;

FaceMatchError VarnoqRecog_Impl::Init(const std::string& modelXml, const std::string& /*text*/, int pattern,
                                      int threadNum, const std::vector<int>& cpuIds) {
    // Stays false until the very end, so Compare answers FACEMATCH_E_NOT_LOADED after any failed
    // step below.
    initialised_ = false;
    const std::string folder = DescriptionFolder(modelXml);
    ModelDescription d;
    if (!ReadModelDescriptionFile(modelXml, d)) {
        std::fprintf(stderr, "Could not load xml : %s\n", modelXml.c_str());
        return FACEMATCH_E_MODEL_FILE;
    }
    // Type and version are stored even when the checks that follow reject the description.
    modelType_ = d.modelType.value_or("");
    modelVersion_ = d.version.value_or("");
    // Only the model type "modelp" is accepted.
    if (!d.modelType || modelType_ != "modelp") return FACEMATCH_E_MODEL_FILE;
    if (!d.hasVarnoq || !d.version) {
        std::fprintf(stderr, "model description %s has no %s element\n", modelXml.c_str(), d.hasVarnoq ? "VERSION" : "Varnoq");
        return FACEMATCH_E_MODEL_FILE;
    }
    const FaceMatchError r = LoadPldaXml(d, folder, pattern, threadNum, cpuIds);
    if (r != FACEMATCH_OK) return r;
    // feaLen_ is the sum of all models' lengths. With one LDA element, it is that model's PLDA
    // dimension, or F when there is no PLDA.
    feaLen_ = 0;
    for (int len : vFeaLen_) feaLen_ += len;
    initialised_ = true;
    return FACEMATCH_OK;
}

FaceMatchError VarnoqRecog_Impl::LoadPldaXml(const ModelDescription& d, const std::string& folder, int pattern,
                                             int threadNum, const std::vector<int>& cpuIds) {
    // A PLDA model counts as named only when the file name is present and non-empty.
    const bool pldaNamed = d.lda && d.lda->model && !d.lda->model->empty();
    if (!pldaNamed) std::fprintf(stderr, "[INFO] VarnoqRecog_Impl::LoadPldaXml: this model DOES-NOT use PLDA;\n");
    // A compare-only handle of a PLDA model needs no network.
    if (!pldaNamed || pattern == 0) {
        // When a PLDA model is named and pattern is nonzero, no network is loaded and vNets_ stays
        // empty. The checks below allow for that case.
        for (const NetDescription& net : d.nets) {
            const FaceMatchError r = LoadNet(net, folder, threadNum, cpuIds);
            if (r != FACEMATCH_OK) return r;
        }
    }
    // Every successful LoadNet pushes one flip flag and one network, so a mismatch raises a
    // cv::Exception instead of returning a code.
    if (vNets_.size() != vFlipFlag_.size())
        cv::error(cv::Error::StsAssert, "vNets_.size() == vFlipFlag_.size()", "VarnoqRecog_Impl::LoadPldaXml",
                  __FILE__, __LINE__);

    // With zero or one output name, the feature is read from output position 0 and no trial run is
    // made.
    if (vOutName_.size() <= 1) {
        vOutIndex_ = {0};
    } else {
        // With several names, a blank image is run through the first network to find where each
        // named output sits.
        const FaceMatchError r = ProbeOutputOrder();
        if (r != FACEMATCH_OK) return r;
        // Without a position the feature would be read from nowhere.
        if (vOutIndex_.empty()) {
            std::fprintf(stderr, "no network output carries the listed feature names\n");
            return FACEMATCH_E_INVALID;
        }
    }
    // Checks only the length of the first listed output, the one NetFeatureLength reads.
    if (!vNets_.empty() && NetFeatureLength() <= 0) {
        std::fprintf(stderr, "the network reports no feature output\n");
        return FACEMATCH_E_NETWORK_FILE;
    }
    if (!d.lda) return FACEMATCH_E_INVALID;
    if (vNets_.empty() && !pldaNamed) {
        // Neither networks nor a PLDA model: nothing to make features with.
        std::fprintf(stderr, "model description names no network\n");
        return FACEMATCH_E_INVALID;
    }
    return LoadLda(*d.lda, folder);
}

FaceMatchError VarnoqRecog_Impl::LoadNet(const NetDescription& net, const std::string& folder, int threadNum,
                                         const std::vector<int>& cpuIds) {
    if (!net.weights || !net.outFeature) return FACEMATCH_E_INVALID;
    for (std::string& name : SplitOutputNames(*net.outFeature)) vOutName_.push_back(std::move(name));
    // A negative threadNum selects GPU device 0 with no CPU ids. Otherwise the CPU device is used
    // with the given thread count and CPU ids.
    auto synapse = threadNum < 0 ? std::make_unique<Synapse>(DEVICE_GPU, 0, std::vector<int>{})
                                 : std::make_unique<Synapse>(DEVICE_CPU, threadNum, cpuIds);
    // The weights name must stay inside the description's folder before it is joined to it.
    if (!IsContainedName(*net.weights)) {
        std::fprintf(stderr, "network file name leaves the model folder: %s\n", net.weights->c_str());
        return FACEMATCH_E_NETWORK_FILE;
    }
    const std::string path = folder + "/" + *net.weights;
    if (synapse->InitModelFile(path.c_str()) != 0) return FACEMATCH_E_NETWORK_FILE;
    // The network file is opened before the flip flag is required, so a missing flag still fails
    // after opening.
    if (!net.flip) return FACEMATCH_E_INVALID;
    vFlipFlag_.push_back(*net.flip);
    synapse->ReleaseModel();
    std::vector<int> shape;
    if (synapse->GetInputShape(shape) != 0) return FACEMATCH_E_NETWORK_FILE;
    // Images are resized to the input's height and width: both must be real.
    if (shape.size() != 4 || shape[2] <= 0 || shape[3] <= 0) return FACEMATCH_E_NETWORK_FILE;
    vEncodeFlag_.push_back(net.encode);
    std::vector<std::vector<int>> outputs;
    synapse->GetOutputShape(outputs);
    // Output lengths are pushed in the order GetOutputShape reports them, and the positions found
    // by ProbeOutputOrder index into this list.
    for (const std::vector<int>& o : outputs) vOutLen_.push_back(outputLength(o));
    vNets_.push_back(std::move(synapse));
    vInputShape_.push_back(shape);
    return FACEMATCH_OK;
}

// Sizes a zero image from network 0's input shape, with shape[1] as channels (1 or 3), shape[2] as
// rows and shape[3] as columns. A name's position is its index in the std::map iteration order,
// which is sorted by name. For example, with outputs "attr" and "fea", the name "fea" gets
// position 1. Names absent from the outputs add no position, so vOutIndex_ can be shorter than
// vOutName_.
FaceMatchError VarnoqRecog_Impl::ProbeOutputOrder() {
    const std::vector<int>& shape = vInputShape_[0];
    cv::Mat image;
    ColorType type;
    if (shape[1] == 1) {
        image = cv::Mat::zeros(shape[2], shape[3], CV_8UC1);
        type = COLOR_TYPE_GRAY;
    } else if (shape[1] == 3) {
        image = cv::Mat::zeros(shape[2], shape[3], CV_8UC3);
        type = COLOR_TYPE_BGR;
    } else {
        std::fprintf(stderr, "not support image format\n");
        return FACEMATCH_E_INVALID;
    }
    Synapse& net = *vNets_[0];
    // Here a zero result from PushImg means failure, while the other Synapse calls signal failure
    // with a nonzero or negative result.
    if (net.PushImg(image.data, image.cols, image.rows, type) == 0) return FACEMATCH_E_IMAGE;
    if (net.Forward() < 0) return FACEMATCH_E_INFERENCE;
    std::map<std::string, feature> outputs;
    if (net.GetOutput(outputs) != 0) return FACEMATCH_E_INFERENCE;
    for (const std::string& name : vOutName_) {
        int position = 0;
        for (const auto& output : outputs) {
            if (output.first == name) {
                vOutIndex_.push_back(position);
                break;
            }
            ++position;
        }
    }
    return FACEMATCH_OK;
}

int VarnoqRecog_Impl::NetFeatureLength() const {
    // An empty list, or a position outside vOutLen_, gives 0, which callers read as no feature
    // output.
    if (vOutIndex_.empty() || vOutIndex_[0] < 0 || static_cast<size_t>(vOutIndex_[0]) >= vOutLen_.size()) return 0;
    return vOutLen_[static_cast<size_t>(vOutIndex_[0])];
}

FaceMatchError VarnoqRecog_Impl::LoadLda(const LdaDescription& lda, const std::string& folder) {
    // Builds exactly one PldaModel for the LDA element. F is 0 when no network was loaded.
    auto model = std::make_unique<PldaModel>();
    const int F = NetFeatureLength();
    if (lda.model) {
        plda_ = true;
        const std::string path = folder + "/" + *lda.model;
        FaceMatchError r = FACEMATCH_E_MODEL_FILE;
        // r keeps FACEMATCH_E_MODEL_FILE when the name is rejected, so the message and the return
        // below still apply.
        if (!IsContainedName(*lda.model))
            std::fprintf(stderr, "PLDA model file name leaves the model folder: %s\n", lda.model->c_str());
        else
            r = model->LoadLdaModel(path);
        if (r != FACEMATCH_OK) {
            std::fprintf(stderr, "error to load file:%s\n", path.c_str());
            return r;
        }
    }
    if (lda.pcaModel) {
        pca_ = true;
        if (!IsContainedName(*lda.pcaModel)) {
            std::fprintf(stderr, "PCA file name leaves the model folder: %s\n", lda.pcaModel->c_str());
            return FACEMATCH_E_MODEL_FILE;
        }
        const FaceMatchError r = model->LoadPcaModel(folder + "/" + *lda.pcaModel);
        if (r != FACEMATCH_OK) return r;
        // The PCA matrix maps F network values (rows) to pcaCols_ values (columns).
        pcaRows_ = model->pcaMat.rows;
        pcaCols_ = model->pcaMat.cols;
    }
    // The matrices must fit the networks and each other, or every later
    // transform would fail.
    if (plda_ && !pca_ && !vNets_.empty()) {
        std::fprintf(stderr, "a PLDA model needs a PCAModel to turn network features into its input\n");
        return FACEMATCH_E_MODEL_FILE;
    }
    // For example, a 512-value network with a 512 x 128 PCA matrix and a 128-dimensional PLDA
    // model passes. These checks are skipped when no network was loaded.
    if (pca_ && !vNets_.empty() && pcaRows_ != F) {
        std::fprintf(stderr, "PCA matrix has %d rows, the network feature %d values\n", pcaRows_, F);
        return FACEMATCH_E_MODEL_FILE;
    }
    if (plda_ && pca_ && pcaCols_ != model->Dimension()) {
        std::fprintf(stderr, "PCA matrix has %d columns, the PLDA model %d\n", pcaCols_, model->Dimension());
        return FACEMATCH_E_MODEL_FILE;
    }
    // Mu and Sigma are required even without PLDA.
    if (!lda.mu || !lda.sigma) {
        std::fprintf(stderr, "LDA element needs Mu and Sigma numbers\n");
        return FACEMATCH_E_MODEL_FILE;
    }
    model->Mu = *lda.mu;
    model->Sigma = *lda.sigma;
    if (lda.quantize) {
        const QuantizeDescription& q = *lda.quantize;
        if (!q.fmax || !q.fmin || !q.pmax || !q.pmin) {
            std::fprintf(stderr, "QUANTIZE needs Fmax, Fmin, Pmax and Pmin numbers\n");
            return FACEMATCH_E_MODEL_FILE;
        }
        model->Fmax = *q.fmax;
        model->Fmin = *q.fmin;
        model->Pmax = *q.pmax;
        model->Pmin = *q.pmin;
        model->quantize = true;
        quantize_ = true;
        // InitQuantizer is called only after all four ranges are stored. quantize_ is set before
        // it runs, but a failure returns an error, so Init never completes.
        if (!model->InitQuantizer()) {
            std::fprintf(stderr, "QUANTIZE ranges give a quantisation step of 0\n");
            return FACEMATCH_E_MODEL_FILE;
        }
    }
    // This length sets the model's column block in Compare. It is the PLDA dimension d when PLDA
    // is used, or the network length F otherwise.
    vFeaLen_.push_back(plda_ ? model->Dimension() : F);
    vPlda_.push_back(std::move(model));
    return FACEMATCH_OK;
}

// For example, PLDA with d = 128 gives 130 float columns, or 520 bytes. Quantised, it gives 132
// columns of one byte each.
int VarnoqRecog_Impl::FeatureBytes() const {
    const int unit = quantize_ ? 1 : 4;
    return FeatureColumns() * unit;
}

int VarnoqRecog_Impl::FeatureColumns() const {
    // Without PLDA, the PCA output width applies if PCA is loaded, and the summed network length
    // applies otherwise.
    if (plda_) return quantize_ ? feaLen_ + 4 : feaLen_ + 2;
    if (pca_) return pcaCols_;
    return feaLen_;
}
