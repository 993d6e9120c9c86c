// SDM model parsers: one bounded reader under the open-file, path and memory
// forms. A model file is outside input: every count is checked against the
// bytes the source still holds before anything is allocated for it, and all
// sizes are computed in 64 bits.

#include "sdm/function.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

#include "vqfile/regular_file.h"

namespace sdm {
PHYSIOGNOMY_NS_BEGIN

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "SDM models are little-endian and read as they lie");

int DescriptorLength(std::int32_t featureType) {
    switch (featureType) {
    case kFeatureSift:
    case kFeatureSurf:
        return 128;
    case kFeatureWide:
        return 256;
    default:
        return 0;
    }
}

namespace {

constexpr std::uint64_t kUnknown = std::numeric_limits<std::uint64_t>::max();
// Reads of a source whose length is unknown grow their buffer by at most this
// much at a time, so memory follows the bytes actually present.
constexpr std::size_t kChunk = 1u << 20;

class Source {
public:
    virtual ~Source() = default;
    // False when the position cannot be taken.
    virtual bool seek(std::int64_t offset) = 0;
    // Bytes read, fewer than asked at the end of the source.
    virtual std::size_t read(void* dst, std::size_t bytes) = 0;
    // Bytes left after the position, or kUnknown.
    virtual std::uint64_t remaining() const = 0;
};

class FileSource : public Source {
public:
    explicit FileSource(FILE* file) : file_(file) {
        struct stat st {};
        if (fstat(fileno(file_), &st) == 0 && S_ISREG(st.st_mode)) {
            size_ = static_cast<std::uint64_t>(st.st_size);
        }
    }
    bool seek(std::int64_t offset) override {
        if (offset < 0 || fseeko(file_, static_cast<off_t>(offset), SEEK_SET) != 0) {
            return false;
        }
        pos_ = static_cast<std::uint64_t>(offset);
        return true;
    }
    std::size_t read(void* dst, std::size_t bytes) override {
        const std::size_t got = std::fread(dst, 1, bytes, file_);
        pos_ += got;
        return got;
    }
    std::uint64_t remaining() const override {
        if (size_ == kUnknown) {
            return kUnknown;
        }
        return size_ > pos_ ? size_ - pos_ : 0;
    }

private:
    FILE* file_;
    std::uint64_t size_ = kUnknown;
    std::uint64_t pos_ = 0;
};

class MemorySource : public Source {
public:
    MemorySource(const char* base, std::uint64_t size) : base_(base), size_(size) {}
    bool seek(std::int64_t offset) override {
        if (size_ != kUnknown && (offset < 0 || static_cast<std::uint64_t>(offset) > size_)) {
            return false;
        }
        pos_ = offset;
        return true;
    }
    std::size_t read(void* dst, std::size_t bytes) override {
        std::size_t n = bytes;
        if (size_ != kUnknown) {
            n = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, remaining()));
        }
        std::memcpy(dst, base_ + pos_, n);
        pos_ += static_cast<std::int64_t>(n);
        return n;
    }
    std::uint64_t remaining() const override {
        if (size_ == kUnknown) {
            return kUnknown;
        }
        const auto pos = static_cast<std::uint64_t>(pos_);
        return size_ > pos ? size_ - pos : 0;
    }

private:
    const char* base_;
    std::uint64_t size_;
    // Signed: the unsized form trusts its caller's offset, whatever it is.
    std::int64_t pos_ = 0;
};

enum class Form { File, Path, Buffer };

void say(const char* text) {
    std::fputs(text, stderr);
}

bool readInt(Source& src, std::int32_t* value) {
    return src.read(value, sizeof(*value)) == sizeof(*value);
}

// Reads rows x cols elements of `elemSize` bytes (4 float, 8 double, 4 int32
// with depth CV_32S) into a new matrix of that depth. False, reading nothing
// beyond the source, when the source holds fewer bytes.
bool readMat(Source& src, std::uint64_t rows, std::uint64_t cols, int depth, cv::Mat* out) {
    const std::uint64_t elem = CV_ELEM_SIZE1(depth);
    const std::uint64_t maxDim = static_cast<std::uint64_t>(std::numeric_limits<int>::max());
    if (rows > maxDim || cols > maxDim || (cols != 0 && rows > std::numeric_limits<std::uint64_t>::max() / cols)) {
        return false;
    }
    const std::uint64_t count = rows * cols;
    if (count > std::numeric_limits<std::uint64_t>::max() / elem) {
        return false;
    }
    const std::uint64_t bytes = count * elem;
    const std::uint64_t left = src.remaining();
    if (left != kUnknown && bytes > left) {
        return false;
    }
    if (left != kUnknown || bytes <= kChunk) {
        cv::Mat m(static_cast<int>(rows), static_cast<int>(cols), CV_MAKETYPE(depth, 1));
        if (bytes != 0 && src.read(m.data, static_cast<std::size_t>(bytes)) != bytes) {
            return false;
        }
        *out = m;
        return true;
    }
    // Length unknown: take the bytes as they come.
    std::vector<unsigned char> data;
    while (data.size() < bytes) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, bytes - data.size()));
        const std::size_t at = data.size();
        data.resize(at + want);
        if (src.read(data.data() + at, want) != want) {
            return false;
        }
    }
    cv::Mat m(static_cast<int>(rows), static_cast<int>(cols), CV_MAKETYPE(depth, 1));
    std::memcpy(m.data, data.data(), data.size());
    *out = m;
    return true;
}

bool acceptedCount(Form form, std::int32_t n) {
    switch (n) {
    case 9:
    case 31:
    case 68:
    case 77:
        return true;
    case 17:
    case 29:
        return form == Form::Path;
    default:
        return false;
    }
}

// The score block (score window, indices, weights). False when it is missing,
// cut short or names landmarks the model does not have; nothing is then
// taken from it.
bool readScoreBlock(Source& src, int depth, int n, int d, SdmModel* model, SdmParams* params) {
    std::int32_t window = 0;
    if (!readInt(src, &window)) {
        return false;
    }
    cv::Mat indices;
    if (!readMat(src, 4, 1, CV_32S, &indices)) {
        return false;
    }
    // Smoothing and the score index landmarks by these: an index outside the
    // model would read past its landmarks.
    if (window < 1) {
        return false;
    }
    for (int i = 0; i < 4; ++i) {
        const std::int32_t v = indices.at<std::int32_t>(i);
        if (v < 1 || v > n) {
            return false;
        }
    }
    cv::Mat weights;
    if (!readMat(src, 1, static_cast<std::uint64_t>(n) * static_cast<std::uint64_t>(d), depth, &weights)) {
        return false;
    }
    params->scoreWindow = window;
    params->scoreIndices = indices;
    weights.convertTo(model->scoreWeights, CV_64F);
    return true;
}

// Steps common to every form, from the start text to the score block.
int parseModel(Source& src, Form form, SdmModel* model, SdmParams* params, int offset) {
    say("loading landmark detection or tracking model...\n");
    if (!src.seek(offset)) {
        say("loading model file failed, offset is illegal.\n");
        return 0;
    }
    *model = SdmModel();
    *params = SdmParams();

    const char* const shortSource = "loading model file failed!\n";
    std::int32_t word = 0;
    if (!readInt(src, &word)) {
        say(shortSource);
        return 0;
    }
    int depth = CV_64F;
    if (word == 0 || word == 1 || word == 11) {
        depth = word == 0 ? CV_64F : CV_32F;
        params->hasStageDims = word == 11;
    } else if (!src.seek(offset)) {
        say("loading model file failed, offset is illegal.\n");
        return 0;
    }

    if (!readInt(src, &params->landmarkCount)) {
        say(shortSource);
        return 0;
    }
    const int n = params->landmarkCount;
    if (!acceptedCount(form, n)) {
        say("File loading failed or number of landmarks is not supported.\n");
        return 0;
    }
    cv::Mat shape;
    if (!readMat(src, 2, static_cast<std::uint64_t>(n), depth, &shape)) {
        say(shortSource);
        return 0;
    }
    // Stored x1..xn, y1..yn; kept as rows (x_i, y_i).
    params->meanShape = shape.t();

    if (!readInt(src, &params->stageCount)) {
        say(shortSource);
        return 0;
    }
    const int stages = params->stageCount;
    if (stages < 0) {
        say("File loading failed or number of iteration is not supported.\n");
        return 0;
    }
    if (!readMat(src, static_cast<std::uint64_t>(stages), 1, depth, &params->windowSizes) ||
        !readMat(src, static_cast<std::uint64_t>(stages), 1, depth, &params->stepFactors) ||
        !readInt(src, &params->featureType)) {
        say(shortSource);
        return 0;
    }
    int d = DescriptorLength(params->featureType);
    if (d == 0) {
        say("Unsupported feature type!\n");
    }

    if (params->hasStageDims) {
        if (!readMat(src, static_cast<std::uint64_t>(stages), 1, CV_32S, &params->stageDims)) {
            say(shortSource);
            return 0;
        }
        for (int t = 0; t < stages; ++t) {
            // Only the first k_t projection rows exist.
            const std::int32_t k = params->stageDims.at<std::int32_t>(t);
            if (k < 0 || k > d) {
                say("Stage dimensions are not supported.\n");
                return 0;
            }
        }
        model->projections.resize(static_cast<std::size_t>(stages));
        for (int t = 0; t < stages; ++t) {
            if (!readMat(src, static_cast<std::uint64_t>(d), static_cast<std::uint64_t>(d), depth,
                         &model->projections[static_cast<std::size_t>(t)])) {
                say(shortSource);
                return 0;
            }
        }
    }

    model->regressors.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(stages, 1024)));
    for (int t = 0; t < stages; ++t) {
        const std::uint64_t perLandmark =
            params->hasStageDims ? static_cast<std::uint64_t>(params->stageDims.at<std::int32_t>(t))
                                 : static_cast<std::uint64_t>(d);
        const std::uint64_t features = static_cast<std::uint64_t>(n) * perLandmark;
        cv::Mat stored;  // F_t + 1 rows of 2n coefficients
        if (!readMat(src, features + 1, 2 * static_cast<std::uint64_t>(n), depth, &stored)) {
            say(shortSource);
            return 0;
        }
        cv::Mat regressor;
        cv::Mat(stored.t()).convertTo(regressor, CV_32F);
        model->regressors.push_back(regressor);
    }

    params->hasScore = readScoreBlock(src, depth, n, d, model, params);
    if (!params->hasScore) {
        say(form == Form::Path ? "Estimation parameters don't exist.\n" : "Estimation parameters doesn't exist.\n");
    }

    if (depth != CV_64F) {
        params->meanShape.convertTo(params->meanShape, CV_64F);
        params->windowSizes.convertTo(params->windowSizes, CV_64F);
        params->stepFactors.convertTo(params->stepFactors, CV_64F);
    }
    return 1;
}

}  // namespace

int ParseModelFile(FILE* file, SdmModel* model, SdmParams* params, int offset) {
    if (file == nullptr || model == nullptr || params == nullptr) {
        say("loading model file failed!\n");
        return 0;
    }
    FileSource src(file);
    return parseModel(src, Form::File, model, params, offset);
}

int ParseModelPath(const char* path, SdmModel* model, SdmParams* params, int offset) {
    if (path == nullptr || model == nullptr || params == nullptr) {
        say("loading model file failed!\n");
        return 0;
    }
    std::unique_ptr<FILE, int (*)(FILE*)> file(vqfile::OpenRegularStream(path), &std::fclose);
    if (!file) {
        say("loading model file failed!\n");
        return 0;
    }
    FileSource src(file.get());
    if (parseModel(src, Form::Path, model, params, offset) == 0) {
        return 0;
    }
    file.reset();
    say("loading landmark detection or tracking model done.\n");
    return 1;
}

int ParseModelBuffer(const char* buffer, SdmModel* model, SdmParams* params, int offset) {
    if (buffer == nullptr) {
        say("pointer of model is NULL!\n");
        return 0;
    }
    if (model == nullptr || params == nullptr) {
        return 0;
    }
    MemorySource src(buffer, kUnknown);
    return parseModel(src, Form::Buffer, model, params, offset);
}

int ParseModelBuffer(const char* buffer, std::size_t size, SdmModel* model, SdmParams* params, int offset) {
    if (buffer == nullptr) {
        say("pointer of model is NULL!\n");
        return 0;
    }
    if (model == nullptr || params == nullptr) {
        return 0;
    }
    MemorySource src(buffer, size);
    return parseModel(src, Form::Buffer, model, params, offset);
}

PHYSIOGNOMY_NS_END
}  // namespace sdm
