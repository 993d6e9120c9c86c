/*
 * One byte buffer is run through three readers in turn. It is read as text by
 * ParseModelDescription and DescriptionFolder, then as binary by PldaModel's LDA and PCA readers.
 * Whatever a reader accepts is passed on to the code that uses it (name checks, output-name
 * splitting, FiledToProbe, PcaTransform), so a model that reads but is unusable fails there.
 * modelSeeds builds accepted inputs in memory: one description, LDA files of three and four
 * matrices, and one PCA file, in the byte layout that appendInt and appendRecord write.
 */
#include "facematch_fuzz_target.h"

#include <cstring>
#include <string>

#include "ModelDescription.h"
#include "PldaModel.h"

namespace facematch_fuzz {

void runModelReaders(const std::uint8_t* data, std::size_t size) {
    // The size is given explicitly, so embedded NUL bytes stay part of the text.
    const std::string text(reinterpret_cast<const char*>(data), size);
    ModelDescription d;
    if (ParseModelDescription(text, d)) {
        for (const NetDescription& net : d.nets) {
            if (net.weights) IsContainedName(*net.weights);
            if (net.outFeature) SplitOutputNames(*net.outFeature);
        }
        if (d.lda && d.lda->model) IsContainedName(*d.lda->model);
    }
    // DescriptionFolder sees the text whether or not parsing succeeded.
    DescriptionFolder(text);

    PldaModel lda;
    if (lda.ReadLdaModel(data, size) == FACEMATCH_OK) {
        // Whatever was accepted must be usable by the transforms.
        const int L = lda.Dimension();
        // The input is two zero rows of Dimension()+2 columns, run through FiledToProbe on the
        // model just read.
        cv::Mat filed = cv::Mat::zeros(2, L + 2, CV_32F), probe;
        lda.FiledToProbe(filed, probe);
    }
    PldaModel pca;
    if (pca.ReadPcaModel(data, size) == FACEMATCH_OK) {
        // The input is one row of ones, as wide as pcaMat has rows.
        cv::Mat raw = cv::Mat::ones(1, pca.pcaMat.rows, CV_32F), out;
        pca.PcaTransform(raw, out);
    }
}

namespace {

// The int's four bytes are written in host byte order.
void appendInt(std::vector<std::uint8_t>& out, std::int32_t v) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
    out.insert(out.end(), p, p + 4);
}

void appendFloats(std::vector<std::uint8_t>& out, const cv::Mat& m) {
    out.insert(out.end(), m.data, m.data + m.total() * sizeof(float));
}

// A record is rows, cols, the type code CV_32FC1, then rows*cols floats.
void appendRecord(std::vector<std::uint8_t>& out, const cv::Mat& m) {
    appendInt(out, m.rows);
    appendInt(out, m.cols);
    appendInt(out, CV_32FC1);
    appendFloats(out, m);
}

}  // namespace

std::vector<std::vector<std::uint8_t>> modelSeeds() {
    const std::string description =
        "<?xml version=\"1.0\"?>\n<ModelType>modelp</ModelType>\n<VERSION>seed-1</VERSION>\n<Varnoq>\n"
        "  <NET><Model>m</Model><Weights>net.syn</Weights><OutFeature>fea,,value</OutFeature>"
        "<Flip>true</Flip><Encode>false</Encode></NET>\n"
        "  <LDA><Model>lda.bin</Model><PCAModel>pca.bin</PCAModel><Mu>-0.5</Mu><Sigma>8</Sigma>"
        "<QUANTIZE><Fmax>1</Fmax><Fmin>-1</Fmin><Pmax>1</Pmax><Pmin>-1</Pmin></QUANTIZE></LDA>\n</Varnoq>\n";
    std::vector<std::vector<std::uint8_t>> seeds;
    seeds.emplace_back(description.begin(), description.end());

    const cv::Mat mean = (cv::Mat_<float>(1, 3) << 0.1f, -0.2f, 0.05f);
    const cv::Mat cross = (cv::Mat_<float>(3, 3) << 2, 0.5f, 0, 0.5f, 2, 0.25f, 0, 0.25f, 1.5f);
    // quad is the element-wise negative of cross, so both are symmetric 3 x 3 matrices.
    const cv::Mat quad = -cross;
    const cv::Mat sym = (cv::Mat_<float>(3, 3) << 1.4f, 0, 0, 0.35f, 1.37f, 0, 0, 0.18f, 1.21f);
    // The leading int is the record count. The fourth record, sym, is appended only when that
    // count is 4.
    for (int count : {3, 4}) {
        std::vector<std::uint8_t> lda;
        appendInt(lda, count);
        appendRecord(lda, mean);
        appendRecord(lda, cross);
        appendRecord(lda, quad);
        if (count == 4) appendRecord(lda, sym);
        seeds.push_back(lda);
    }
    std::vector<std::uint8_t> pca;
    // The PCA file is a 4 x 3 matrix: a rows int, a cols int, then 12 floats, with no type field.
    appendInt(pca, 4);
    appendInt(pca, 3);
    appendFloats(pca, (cv::Mat_<float>(4, 3) << 1, 0, 0, 0, 1, 0, 0, 0, 1, 0.5f, 0.5f, 0.5f));
    seeds.push_back(pca);
    return seeds;
}

}  // namespace facematch_fuzz
